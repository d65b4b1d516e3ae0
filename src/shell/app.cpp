/*
 * Turns the builder's parts into an application object, runs GTK's main loop around it and routes
 * window requests and page calls. Building opens the display, moves the parts over, makes the
 * window host and then initialises the plugins; running reports Ready, calls the setup hook,
 * loops, and ends with Exit and the cleanup. Window operations go to the host by label, while
 * window events come back by serial. Exit requests and deferred work pass through the loop, tied
 * to m_alive.
 */
#include "shell/app.h"

#include "base/trace.h"
#include "shell/core/call.h"
#include "shell/later.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <gtk/gtk.h>

namespace vm::shell {

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin)
{
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::commands(CommandTable table)
{
    m_commands = std::move(table);
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::windows(WindowHostFactory factory)
{
    m_windows = std::move(factory);
    return *this;
}

Builder& Builder::open_display(DisplayOpener opener)
{
    m_open_display = std::move(opener);
    return *this;
}

void render_without_gl()
{
    // The pages render without GL (see Window), so nothing here needs GL either: without
    // these, opening the display alone loads the GL driver (tens of megabytes resident
    // for a program that idles in the tray), and the web engine probes for a GPU
    // renderer it will not use.
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

Result<std::unique_ptr<App>> Builder::build(Context context)
{
    render_without_gl();
    if (m_open_display)
        TRY(m_open_display());
    else if (!gtk_init_check(nullptr, nullptr))
        return Error::from("cannot open a display");
    std::unique_ptr<App> app(new App());
    app->m_context = std::move(context);
    // The parts are moved out of the builder, so one builder makes one application.
    app->m_state = std::move(m_state);
    app->m_commands = std::move(m_commands);
    app->m_setup = std::move(m_setup);
    app->m_plugins = std::move(m_plugins);
    // The host comes before the plugins because the window methods call through m_windows without
    // checking it for null.
    app->m_windows = (m_windows ? m_windows : child_process_windows())(*app);
    for (auto& plugin : app->m_plugins) {
        // Plugins start in the order they were added. The first failure ends the build and
        // destroys the application along with the plugins already started.
        auto initialized = plugin->initialize(*app);
        if (initialized.is_error())
            return Error::from("plugin `" + std::string(plugin->name()) +
                               "` failed to initialize: " + initialized.error().text);
    }
    return app;
}

std::vector<std::string> App::plugin_scripts() const
{
    std::vector<std::string> scripts;
    for (auto& plugin : m_plugins) {
        if (!plugin->init_script().empty())
            scripts.emplace_back(plugin->init_script());
    }
    return scripts;
}

App::~App()
{
    // Expires the weak references first, so that queued work is dropped. The host goes next, by
    // hand: members die in reverse order of declaration, which would take m_watches away before
    // the host that reports window events to it.
    m_alive.reset();
    m_windows.reset();
}

Result<int> App::run(RunCallback callback)
{
    m_run_callback = std::move(callback);
    std::optional<Error> setup_error;
    struct ReadyData {
        App* app;
        std::optional<Error>* error;
    } ready{this, &setup_error};
    // Queued rather than called directly, so that Ready and the setup hook run inside gtk_main(),
    // where gtk_main_quit() has a loop to end. The data can stay on this stack frame because run()
    // does not return while the loop is going.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) noexcept -> gboolean {
            auto* ready = static_cast<ReadyData*>(data);
            RunEvent event(RunEventKind::Ready);
            if (ready->app->m_run_callback)
                ready->app->m_run_callback(*ready->app, event);
            if (ready->app->m_setup) {
                auto done = ready->app->m_setup(*ready->app);
                if (done.is_error()) {
                    *ready->error = Error::from("error encountered during setup hook: " + done.error().text);
                    gtk_main_quit();
                }
            }
            return G_SOURCE_REMOVE;
        },
        &ready, nullptr);
    // Tells handle_exit_request() that there is a loop to quit.
    m_running = true;
    gtk_main();
    m_running = false;
    // After a failed setup hook, neither the Exit event nor the cleanup takes place.
    if (setup_error)
        return *setup_error;

    RunEvent exit(RunEventKind::Exit, m_exit_code);
    if (m_run_callback)
        m_run_callback(*this, exit);
    for (auto& cleanup : m_cleanup)
        cleanup();
    return m_exit_code.value_or(0);
}

void App::request_exit(std::optional<int> code)
{
    run_later<App>(m_alive, [code](App& app) { app.handle_exit_request(code); });
}

void App::missing_state(const std::type_info& type)
{
    int status = 0;
    // Turns a mangled name such as "i" into "int". The result is allocated with malloc, hence
    // free(); it is null on failure, and the raw name is printed then.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::fprintf(stderr, "no state of type %s was given to the application builder\n",
                 name ? name : type.name());
    std::free(name);
    std::abort();
}

void App::handle_exit_request(std::optional<int> code)
{
    // The callback sees the request before anything changes, so a veto leaves m_exit_code as it
    // was. Otherwise code 3 makes run() answer 3, and a request without a code makes it answer 0.
    RunEvent event(RunEventKind::ExitRequested, code);
    if (m_run_callback)
        m_run_callback(*this, event);
    if (event.exit_prevented() || !m_running)
        return;
    m_exit_code = code.value_or(0);
    gtk_main_quit();
}

void App::on_exit_cleanup(std::function<void()> cleanup)
{
    m_cleanup.push_back(std::move(cleanup));
}

void App::later(std::function<void(App&)> work)
{
    run_later<App>(m_alive, std::move(work));
}

void App::keep(std::shared_ptr<void> object)
{
    m_kept.push_back(std::move(object));
}

Result<void> App::create_window(const WindowOptions& options)
{
    if (options.label.empty())
        return Error::from("a window needs a label");
    // Labels have to be unique, since the other window methods find their window by label alone.
    if (has_window(options.label))
        return Error::from("a window with the label `" + options.label + "` already exists");
    return m_windows->create(options);
}

void App::prepare_window(const WindowOptions& options)
{
    // Does nothing for a window without a label or one that is to start visible.
    if (!options.label.empty() && !options.visible)
        m_windows->prepare(options);
}

void App::discard_prepared_window(std::string_view label)
{
    m_windows->discard_prepared(label);
}

bool App::has_window(std::string_view label) const
{
    return m_windows->state(label).has_value();
}

std::optional<WindowState> App::window_state(std::string_view label) const
{
    return m_windows->state(label);
}

std::vector<std::string> App::window_labels() const
{
    return m_windows->labels();
}

Window* App::window(std::string_view label) const
{
    return m_windows->local(label);
}

static Error no_window(std::string_view label)
{
    return Error::from("no window labelled `" + std::string(label) + "`");
}

Result<void> App::close_window(std::string_view label)
{
    // Taken before the close, because the serial is needed for the Closed event afterwards. If the
    // host fails to close the window, no event is raised and the watch stays.
    auto state = window_state(label);
    if (!state)
        return no_window(label);
    TRY(m_windows->close(label));
    window_event(state->serial, WindowEvent::Closed);
    return {};
}

void App::watch_window(uint64_t serial, std::function<void(WindowEvent)> watch)
{
    // A second watch on the same serial replaces the first.
    m_watches[serial] = std::move(watch);
}

void App::window_event(uint64_t serial, WindowEvent event)
{
    auto it = m_watches.find(serial);
    if (it == m_watches.end())
        return;
    // The watch may start or end other watches.
    auto watch = it->second;
    // Erased before the call, so a repeated Closed for this serial finds no watch. The copy above
    // keeps the function alive while it runs.
    if (event == WindowEvent::Closed)
        m_watches.erase(it);
    watch(event);
}

void App::replay_pointer(std::string_view label, std::vector<PointerEvent> events)
{
    // An unknown label is ignored here, where the setters below answer with an error.
    if (has_window(label))
        m_windows->replay_pointer(label, std::move(events));
}

Result<void> App::set_outer_position(std::string_view label, int x, int y)
{
    if (!has_window(label))
        return no_window(label);
    return m_windows->move(label, x, y);
}

Result<void> App::set_inner_size(std::string_view label, unsigned width, unsigned height)
{
    if (!has_window(label))
        return no_window(label);
    if (width == 0 || height == 0)
        return Error::from("a window cannot have a size of zero");
    return m_windows->resize(label, width, height);
}

Result<void> App::set_clipboard_as(std::string_view label, ClipboardContent content)
{
    if (!has_window(label))
        return no_window(label);
    return m_windows->set_clipboard(label, std::move(content));
}

void App::windows_gone()
{
    // The last window is gone: raise an exit request without a code.
    request_exit(std::nullopt);
}

void App::call_command(std::string call, Reply reply)
{
    auto parsed = read_call(std::move(call));
    if (parsed.is_error()) {
        reply(parsed.release_error());
        return;
    }
    call_command(parsed.release_value(), std::move(reply));
}

void App::call_command(json::Value call, Reply reply)
{
    // A call without "args" is checked as if it had sent an empty object, so {"cmd": "x"} and
    // {"cmd": "x", "args": {}} are treated alike.
    json::Value arguments = json::Object{};
    if (auto* args = call.find("args"))
        arguments = std::move(*args);
    auto* command_name = call.find("cmd");
    if (!command_name || !command_name->is_string()) {
        reply(Error::from("malformed call: neither a command nor an operation"));
        return;
    }
    // The application's commands are open to every window.
    const auto& name = command_name->as_string();
    auto it = m_commands.find(name);
    if (it == m_commands.end()) {
        reply(Error::from("command " + name + " not found"));
        return;
    }
    // The handler sees only arguments that passed the command's own rules. Each path through this
    // method answers the reply once.
    auto args = check_args(name, it->second.arg_rules, std::move(arguments));
    if (args.is_error()) {
        reply(args.release_error());
        return;
    }
    trace("call " + name);
    // The handler runs to its end before the reply goes out, so a slow one holds up the event
    // loop. The trace marks time the handler and the reply separately.
    auto result = it->second.handler(*this, args.value());
    trace("handled " + name);
    reply(std::move(result));
    trace("answered " + name);
}

} // namespace vm::shell
