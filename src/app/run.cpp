#include "app/run.h"

#include "app/commands.h"
#include "app/identity.h"
#include "app/remote.h"
#include "app/triggers.h"
#include "capture/app_state.h"
#include "platform/desktop.h"
#include "shell/app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib-unix.h>
#include <glib.h>
#include <malloc.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>

namespace vm {

[[noreturn]] static void fatal(std::string_view context, std::string_view description)
{
    std::fprintf(stderr, "%.*s: %.*s\n", int(context.size()), context.data(), int(description.size()),
                 description.data());
    std::fflush(stderr);
    std::exit(101);
}

static constexpr const char* default_hotkey = "ctrl+shift+s";
static constexpr const char* already_running =
    "Vellumark is already running; `vellumark --capture` starts a capture in it\n";

static void print_help()
{
    std::printf(
        "Usage: vellumark [--hotkey KEYS | --capture | --version | --help]\n\n"
        "Vellumark is a screenshot tool that lives in the tray; it has no main window.\n"
        "Press Ctrl+Shift+S (or choose \"Capture\" in its tray menu) to freeze the monitor\n"
        "under the pointer, drag a region, annotate it on the card that opens, and press\n"
        "Enter or Copy: the picture goes to the clipboard and is saved as a PNG in\n"
        "Pictures/Vellumark. \"Quit Vellumark\" in the tray menu ends it.\n\n"
        "It needs an X11 desktop session or a wlroots Wayland compositor (sway), and a tray\n"
        "that speaks StatusNotifierItem or XEmbed. On Wayland bind a key to\n"
        "`vellumark --capture` in the compositor (sway: bindsym Ctrl+Shift+s exec vellumark --capture).\n\n"
        "  --hotkey KEYS  capture with KEYS instead of Ctrl+Shift+S, such as Super+Shift+S\n"
        "                 (modifiers Ctrl, Shift, Alt, Super, then one key), or none for no\n"
        "                 hotkey; when another program holds the keys, Vellumark does not start\n"
        "  --capture      ask the running Vellumark to start a capture (for your own shortcut)\n"
        "  --version      print the version\n"
        "  --help         print this help\n");
}

// Answers the hotkey text to grab, none for "--hotkey none"; options that only ask
// something end the process here.
static std::optional<std::string> handle_arguments(int argc, char** argv)
{
    std::optional<std::string> hotkey = default_hotkey;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version" || arg == "-V") {
            std::printf("%s %s\n", product_name, version_text);
            std::exit(0);
        }
        if (arg == "--capture") {
            // Only asks the running instance: no hotkey, no tray icon, no window here.
            auto requested = request_remote_capture();
            if (requested.is_error()) {
                std::fprintf(stderr, "vellumark: %s\n", requested.error().text.c_str());
                std::exit(1);
            }
            std::exit(0);
        }
        if (arg == "--help" || arg == "-h") {
            print_help();
            std::exit(0);
        }
        if (arg == "--hotkey" || arg.starts_with("--hotkey=")) {
            if (arg == "--hotkey" && i + 1 == argc) {
                std::fprintf(stderr, "vellumark: --hotkey needs keys, such as Super+Shift+S, or none\n");
                std::exit(2);
            }
            std::string_view keys = arg == "--hotkey" ? std::string_view(argv[++i]) : arg.substr(9);
            if (g_ascii_strcasecmp(std::string(keys).c_str(), "none") == 0)
                hotkey.reset();
            else
                hotkey = std::string(keys);
            continue;
        }
        std::fprintf(stderr, "vellumark: unknown option %s (try --help)\n", argv[i]);
        std::exit(2);
    }
    return hotkey;
}

// Builds the context on a thread of its own with a generous stack, and waits for it.
static shell::Context context_on_large_stack()
{
    struct Job {
        std::optional<Result<shell::Context>> result;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 0x800000);
    pthread_t thread;
    int failed = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->result.emplace(make_context());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (failed)
        fatal("unable to create thread with 8MiB stack",
              std::string(std::strerror(failed)) + " (os error " + std::to_string(failed) + ")");
    pthread_join(thread, nullptr);
    if (!job.result || job.result->is_error()) {
        std::fprintf(stderr, "the generated context failed during creation: %s\n",
                     job.result ? job.result->error().text.c_str() : "no context");
        std::exit(101);
    }
    return job.result->release_value();
}

// The last window has gone, and with it the capture's pictures and the web engine, whose
// teardown goes on for a moment on the loop. The allocator keeps most of what they free
// for later, scattered between pages still in use; handing it back once things have
// settled keeps weeks in the tray from growing the program.
static void trim_memory_when_idle()
{
    static guint pending = 0;
    if (pending)
        return;
    pending = g_timeout_add_seconds(
        3,
        [](gpointer) noexcept -> gboolean {
            pending = 0;
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// A logout, `kill`, Ctrl+C or the closing of the terminal it was started from ends the
// program as Quit does, so that the picture on the clipboard still goes to a clipboard
// manager.
static void quit_on_signals(shell::App& app)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) noexcept -> gboolean {
                static_cast<shell::App*>(data)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            &app);
    }
}

void run(int argc, char** argv)
{
    // A write past the session's file-size limit then fails with its error, which the copy
    // reports, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    pin_session_bus_address();
    auto hotkey_text = handle_arguments(argc, argv);

    // The window system is chosen once, here; everything after speaks to it through the
    // desktop.
    auto desktop = open_desktop();
    shell::Builder builder;
    builder.open_display([desktop] { return desktop->open_display(); });
    builder.manage(std::make_shared<AppState>(desktop));

    // "--hotkey none" leaves the captures to the tray menu and to `vellumark --capture`
    // bound by the desktop.
    std::optional<Hotkey> hotkey;
    std::optional<std::string> no_key_hint;
    if (hotkey_text) {
        auto parsed = parse_hotkey(*hotkey_text);
        if (parsed.is_error())
            fatal("valid hotkey", parsed.error().text);
        if (desktop->key_grabs_possible()) {
            hotkey = parsed.value();
            builder.plugin(hotkey_trigger(desktop, *hotkey));
        } else {
            // Where only the compositor binds keys, the program runs without one and says
            // once, when it is up, how to bind `vellumark --capture` there.
            auto refused = desktop->grab_key(parsed.value(), nullptr);
            if (refused.is_error())
                no_key_hint = refused.error().text;
        }
    }
    builder.commands(command_table());
    builder.setup([hotkey](shell::App& app) { return setup_tray(app, hotkey); });

    auto context = context_on_large_stack();

    auto app = builder.build(std::move(context));
    if (app.is_error()) {
        // A second copy fails on the hotkey that the first one holds; say what is going on.
        if (instance_running())
            std::fputs(already_running, stderr);
        fatal("error while building vellumark", app.error().text);
    }
    // A second copy that grabs no key, or another one, finds the first by its name on the
    // bus, and ends before it shows a second tray icon.
    if (instance_running()) {
        std::fputs(already_running, stderr);
        std::fflush(stderr);
        std::exit(101);
    }
    quit_on_signals(*app.value());
    if (no_key_hint) {
        std::fprintf(stderr, "vellumark: %s\n", no_key_hint->c_str());
        std::fflush(stderr);
    }

    auto code = app.value()->run([](shell::App&, shell::RunEvent& event) {
        // No window open is the normal state of a tray program: only Quit ends it.
        shell::keep_running_without_windows(event);
        if (event.exit_prevented())
            trim_memory_when_idle();
    });
    if (code.is_error())
        fatal("Failed to setup app", code.error().text);
    std::fflush(stdout);
    std::exit(code.value());
}

} // namespace vm
