#include "shell/window_process.h"

#include "base/trace.h"
#include "shell/app.h"
#include "shell/channel.h"
#include "shell/web_windows.h"
#include "shell/window.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>

namespace vm::shell {

namespace {

class WindowProcess final : public WebWindows::Owner {
  public:
    explicit WindowProcess(int fd)
        : m_channel(
              fd, [this](Frame&& frame) { on_frame(std::move(frame)); }, [] { gtk_main_quit(); })
    {
    }

    ~WindowProcess() override { m_windows.reset(); }

    void command(const Window& from, std::string call, Reply reply) override
    {
        uint64_t id = m_next_call++;
        m_waiting.emplace(id, std::move(reply));
        m_channel.send(
            json::Object{{"call", double(id)}, {"label", from.label()}, {"serial", double(from.serial())}},
            call);
    }

    void command(const Window& from, json::Value call, Reply reply) override
    {
        command(from, json::serialize(call), std::move(reply));
    }

    void shown(const Window& window) override
    {
        m_channel.send(json::Object{{"event", "shown"}, {"serial", double(window.serial())}});
    }

    void pressed(const Window& window) override
    {
        m_channel.send(json::Object{{"event", "pressed"}, {"serial", double(window.serial())}});
    }

    void painted(const Window& window) override
    {
        m_channel.send(json::Object{{"event", "painted"}, {"serial", double(window.serial())}});
    }

    void replayed(const Window& window) override
    {
        m_channel.send(json::Object{{"event", "replayed"}, {"serial", double(window.serial())}});
    }

    void closed(const Window& window) override
    {
        m_channel.send(json::Object{{"event", "closed"}, {"serial", double(window.serial())}});
    }

    void destroyed(uint64_t serial) override
    {
        m_channel.send(json::Object{{"event", "destroyed"}, {"serial", double(serial)}});
    }

    // The application decides when this process ends.
    void gone() override {}

    void clipboard_lost() override { m_channel.send(json::Object{{"event", "clipboard_lost"}}); }

  private:
    void on_frame(Frame&& frame)
    {
        auto& header = frame.header;
        if (header.find("answer")) {
            if (auto id = id_at(header, "answer"))
                answer(*id, header, std::move(frame.payload));
            return;
        }
        auto* request = header.find("do");
        if (!request || !request->is_string())
            return;
        const auto& name = request->as_string();
        if (name == "hello") {
            hello(header, std::move(frame.payload));
            return;
        }
        if (!m_windows)
            return;
        auto text = [&](std::string_view key) {
            auto* value = header.find(key);
            return value && value->is_string() ? value->as_string() : std::string();
        };
        // Positions and sizes beyond what the window system takes are refused before
        // they are converted.
        auto coordinate = [&](std::string_view key) { return whole_at(header, key, INT32_MIN, INT32_MAX); };
        auto size = [&](std::string_view key) { return whole_at(header, key, 1, INT32_MAX); };
        auto refused = [&] {
            std::fprintf(stderr, "window process: a malformed \"%s\" request\n", name.c_str());
        };
        if (name == "create" || name == "prepare") {
            auto* given = header.find("options");
            auto options = given ? decode_options(*given) : Result<WindowOptions>(Error::from("no options"));
            if (options.is_error()) {
                std::fprintf(stderr, "window process: %s\n", options.error().text.c_str());
                return;
            }
            auto serial = id_at(header, "serial");
            if (!serial)
                return refused();
            if (name == "prepare") {
                m_windows->prepare(options.value(), *serial);
            } else if (auto created = m_windows->create(options.value(), *serial); created.is_error()) {
                std::fprintf(stderr, "window process: %s\n", created.error().text.c_str());
            }
        } else if (name == "discard") {
            m_windows->discard_prepared(text("label"));
        } else if (name == "close") {
            (void)m_windows->close(text("label"));
        } else if (name == "move") {
            auto x = coordinate("x"), y = coordinate("y");
            if (!x || !y)
                return refused();
            (void)m_windows->move(text("label"), int(*x), int(*y));
        } else if (name == "replay") {
            auto* given = header.find("events");
            auto events = given ? decode_pointer_events(*given)
                                : Result<std::vector<PointerEvent>>(Error::from("no events"));
            if (events.is_error()) {
                std::fprintf(stderr, "window process: %s\n", events.error().text.c_str());
                return;
            }
            m_windows->replay_pointer(text("label"), events.release_value());
        } else if (name == "clipboard") {
            auto content = clipboard_content(header, frame.payload);
            if (!content) {
                refused();
                // Nothing is offered: the application need not keep this process for it.
                return clipboard_lost();
            }
            if (auto set = m_windows->set_clipboard(text("label"), std::move(*content)); set.is_error()) {
                std::fprintf(stderr, "window process: %s\n", set.error().text.c_str());
                clipboard_lost();
            }
        } else if (name == "resize") {
            auto width = size("width"), height = size("height");
            if (!width || !height)
                return refused();
            (void)m_windows->resize(text("label"), unsigned(*width), unsigned(*height));
        }
    }

    // The types and the sizes of their bytes, which lie one after another in the payload.
    static std::optional<ClipboardContent> clipboard_content(const json::Value& header,
                                                             const std::string& payload)
    {
        auto* types = header.find("types");
        auto* sizes = header.find("sizes");
        if (!types || !sizes || types->kind() != json::Kind::Array || sizes->kind() != json::Kind::Array ||
            types->as_array().size() != sizes->as_array().size())
            return std::nullopt;
        ClipboardContent content;
        size_t at = 0;
        for (size_t i = 0; i < types->as_array().size(); ++i) {
            auto const& type = types->as_array()[i];
            auto const& size = sizes->as_array()[i];
            if (!type.is_string() || !size.is_number() || size.as_number() < 0 ||
                size.as_number() > double(payload.size() - at) ||
                size.as_number() != std::floor(size.as_number()))
                return std::nullopt;
            auto const n = size_t(size.as_number());
            auto const* from = reinterpret_cast<const uint8_t*>(payload.data()) + at;
            content.emplace_back(type.as_string(), std::vector<uint8_t>(from, from + n));
            at += n;
        }
        if (at != payload.size())
            return std::nullopt;
        return content;
    }

    void hello(const json::Value& header, std::string payload)
    {
        auto received = decode_context(header, std::move(payload));
        if (received.is_error()) {
            std::fprintf(stderr, "window process: %s\n", received.error().text.c_str());
            gtk_main_quit();
            return;
        }
        m_context = received.release_value();
        m_windows = std::make_unique<WebWindows>(m_context.context, m_context.scripts, *this);
    }

    void answer(uint64_t id, const json::Value& header, std::string payload)
    {
        auto it = m_waiting.find(id);
        if (it == m_waiting.end())
            return;
        Reply reply = std::move(it->second);
        m_waiting.erase(it);
        if (auto* error = header.find("error"); error && error->is_string()) {
            reply(Error::from(error->as_string()));
        } else if (header.find("text")) {
            reply(json::Value(std::move(payload)));
        } else {
            auto value = json::parse(payload);
            reply(value.is_error() ? Result<json::Value>(value.release_error())
                                   : Result<json::Value>(value.release_value()));
        }
    }

    Channel m_channel;
    ReceivedContext m_context;
    std::unique_ptr<WebWindows> m_windows;
    std::map<uint64_t, Reply> m_waiting;
    uint64_t m_next_call = 1;
};

} // namespace

// The engine's side here asks an EGL display which render device the web process should
// draw with, and that display loads the GL driver: Mesa's brings LLVM, about 45 MiB
// resident in this process for as long as it lives. Named beforehand, the device is not
// asked for. This names none, as on a machine without a GPU: the web process draws these
// pages on the CPU either way, and still makes the EGL display of its own that it needs.
//
// Only on X11 with every monitor at scale 1. Without that display, WebKitGTK 2.50 gives a
// page after the first a viewport measured in device pixels (a window 920 pixels wide
// showed a page 1839 wide at scale 2), a fault that scale 1 cannot show; and on Wayland a
// window prepared ahead (the card) never shows its page. This process starts with each
// capture, so a monitor's new scale counts from the next one.
static void name_no_render_device()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, i)) != 1)
            return;
    }
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
}

int run_window_process(int argc, char** argv)
{
    int fd = -1;
    const char* name = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--fd") == 0)
            fd = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--name") == 0)
            name = argv[i + 1];
    }
    if (fd < 0) {
        std::fprintf(stderr, "usage: %s --fd N [--name NAME] (started by its application, not by hand)\n",
                     argv[0]);
        return 2;
    }
    // The engine's own processes must not inherit the application's socket: the
    // application would then learn that this process has gone only once they have too.
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    // The windows carry the application's name and class, as its own windows would.
    if (name)
        g_set_prgname(name);
    // As in the application: X11, and no GL. On a Wayland session the application starts
    // this process with GDK_BACKEND=wayland, which GDK takes only from the allowed
    // backends; without it X11 comes first.
    gdk_set_allowed_backends("x11,wayland");
    render_without_gl();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "window process: cannot open the display\n");
        return 1;
    }
    name_no_render_device();
    trace("window process ready");
    {
        WindowProcess process(fd);
        gtk_main();
    }
    return 0;
}

} // namespace vm::shell
