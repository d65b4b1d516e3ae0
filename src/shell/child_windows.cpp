#include "shell/child_windows.h"

#include "base/trace.h"
#include "shell/app.h"
#include "shell/core/window_protocol.h"
#include "shell/later.h"
#include "shell/program_folders.h"

#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vm::shell {

ChildWindows::ChildWindows(App& app, std::string program) : m_app(app), m_program(std::move(program)) {}

ChildWindows::~ChildWindows()
{
    m_alive.reset();
    // Closing its socket ends the window process, windows and all.
    m_channel.reset();
}

Result<void> ChildWindows::start()
{
    if (m_channel && m_channel->open())
        return {};
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return Error::from(std::string("cannot connect to a window process: ") + g_strerror(errno));
    // The child finds its end as descriptor 3. It takes the application's name, by which
    // window managers tell the application's windows apart.
    const std::string& name = m_app.context().identity.package_name;
    const char* argv[] = {m_program.c_str(), "--fd", "3", "--name", name.c_str(), nullptr};
    int source_fds[] = {ends[1]};
    int target_fds[] = {3};
    GError* error = nullptr;
    trace("window process");
    bool spawned = g_spawn_async_with_pipes_and_fds(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                    nullptr, nullptr, -1, -1, -1, source_fds, target_fds, 1,
                                                    &m_pid, nullptr, nullptr, nullptr, &error);
    ::close(ends[1]);
    if (!spawned) {
        ::close(ends[0]);
        Error failure = Error::from("cannot start the window process " + m_program + ": " + error->message);
        g_error_free(error);
        return failure;
    }
    g_child_watch_add(
        m_pid, [](GPid pid, int, gpointer) noexcept { g_spawn_close_pid(pid); }, nullptr);
    m_channel = std::make_unique<Channel>(
        ends[0], [this](Frame&& frame) { on_frame(std::move(frame)); }, [this] { on_closed(); });
    auto context = encode_context(m_app.context(), m_app.plugin_scripts());
    json::Object hello = std::move(context.header.as_object());
    hello.emplace_back("do", "hello");
    send(std::move(hello), context.payload);
    return {};
}

void ChildWindows::stop()
{
    m_channel.reset();
    m_pid = 0;
}

void ChildWindows::send(json::Object header, std::string_view payload)
{
    if (m_channel)
        m_channel->send(json::Value(std::move(header)), payload);
}

Result<void> ChildWindows::create(const WindowOptions& options)
{
    auto prepared = m_prepared.find(options.label);
    if (prepared != m_prepared.end() && prepared->second.page == options.page && m_channel) {
        // The window process takes the prepared window over.
        Known known = prepared->second;
        m_prepared.erase(prepared);
        send({{"do", "create"}, {"serial", double(known.serial)}, {"options", encode_options(options)}});
        m_open.emplace(options.label, known);
        return {};
    }
    if (prepared != m_prepared.end())
        discard_prepared(options.label);
    TRY(start());
    Known known{m_next_serial++, options.page};
    m_held.insert(known.serial);
    send({{"do", "create"}, {"serial", double(known.serial)}, {"options", encode_options(options)}});
    m_open.emplace(options.label, known);
    return {};
}

void ChildWindows::prepare(const WindowOptions& options)
{
    discard_prepared(options.label);
    // Without a window process the window is simply created later.
    if (start().is_error())
        return;
    Known known{m_next_serial++, options.page};
    m_held.insert(known.serial);
    send({{"do", "prepare"}, {"serial", double(known.serial)}, {"options", encode_options(options)}});
    m_prepared.emplace(options.label, known);
}

void ChildWindows::discard_prepared(std::string_view label)
{
    auto it = m_prepared.find(label);
    if (it == m_prepared.end())
        return;
    send({{"do", "discard"}, {"label", std::string(label)}});
    m_prepared.erase(it);
}

Result<void> ChildWindows::close(std::string_view label)
{
    auto it = m_open.find(label);
    if (it == m_open.end())
        return Error::from("no window labelled `" + std::string(label) + "`");
    send({{"do", "close"}, {"label", std::string(label)}});
    m_open.erase(it);
    return {};
}

Result<void> ChildWindows::move(std::string_view label, int x, int y)
{
    send({{"do", "move"}, {"label", std::string(label)}, {"x", double(x)}, {"y", double(y)}});
    return {};
}

Result<void> ChildWindows::resize(std::string_view label, unsigned width, unsigned height)
{
    send({{"do", "resize"},
          {"label", std::string(label)},
          {"width", double(width)},
          {"height", double(height)}});
    return {};
}

Result<void> ChildWindows::set_clipboard(std::string_view label, ClipboardContent content)
{
    if (!m_open.contains(label))
        return Error::from("no window labelled `" + std::string(label) + "`");
    json::Array types, sizes;
    std::string payload;
    for (auto& [type, bytes] : content) {
        types.emplace_back(type);
        sizes.emplace_back(double(bytes.size()));
        payload.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    send({{"do", "clipboard"}, {"label", std::string(label)}, {"types", types}, {"sizes", sizes}}, payload);
    m_clipboard_held = true;
    return {};
}

void ChildWindows::replay_pointer(std::string_view label, std::vector<PointerEvent> events)
{
    send({{"do", "replay"}, {"label", std::string(label)}, {"events", encode_pointer_events(events)}});
}

std::optional<WindowState> ChildWindows::state(std::string_view label) const
{
    auto it = m_open.find(label);
    if (it == m_open.end())
        return std::nullopt;
    return WindowState{it->second.serial, it->second.shown};
}

std::vector<std::string> ChildWindows::labels() const
{
    std::vector<std::string> labels;
    for (auto& [label, known] : m_open)
        labels.push_back(label);
    return labels;
}

void ChildWindows::on_frame(Frame&& frame)
{
    if (frame.header.find("call"))
        call(frame.header, std::move(frame.payload));
    else if (frame.header.find("event"))
        event(frame.header);
}

void ChildWindows::call(const json::Value& header, std::string&& text)
{
    // A call without a number cannot be answered; one from no window known is refused.
    auto id = id_at(header, "call");
    if (!id)
        return;
    auto* label_value = header.find("label");
    std::string label = label_value && label_value->is_string() ? label_value->as_string() : std::string();
    auto serial = id_at(header, "serial");
    auto call_id = double(*id);
    auto answer = [alive = std::weak_ptr<ChildWindows*>(m_alive), call_id](Result<json::Value> result) {
        auto windows = alive.lock();
        if (!windows)
            return;
        auto& self = **windows;
        if (result.is_error()) {
            self.send({{"answer", call_id}, {"error", result.error().text}});
        } else if (result.value().is_string()) {
            // A text answer, a picture perhaps, travels as it is.
            self.send({{"answer", call_id}, {"text", true}}, result.value().as_string());
        } else {
            self.send({{"answer", call_id}}, json::serialize(result.value()));
        }
    };
    // Only the pages of windows that the application holds are heard. (The window process
    // holds a prepared window's calls until the window is created.)
    auto open = m_open.find(label);
    if (open == m_open.end() || open->second.serial != serial) {
        answer(Error::from("no window labelled `" + label + "`"));
        return;
    }
    m_app.call_command(std::move(text), std::move(answer));
}

void ChildWindows::event(const json::Value& header)
{
    auto* kind = header.find("event");
    if (!kind || !kind->is_string())
        return;
    const auto& name = kind->as_string();
    if (name == "clipboard_lost") {
        m_clipboard_held = false;
        end_when_empty();
        return;
    }
    auto serial_field = id_at(header, "serial");
    if (!serial_field)
        return;
    uint64_t serial = *serial_field;
    auto with_serial = [&](auto& map) {
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it->second.serial == serial)
                return it;
        }
        return map.end();
    };
    auto open = with_serial(m_open);
    if (name == "shown") {
        if (open != m_open.end()) {
            open->second.shown = true;
            m_app.window_event(serial, WindowEvent::Shown);
        }
    } else if (name == "painted" || name == "replayed" || name == "pressed") {
        if (open != m_open.end())
            m_app.window_event(serial, name == "painted"    ? WindowEvent::Painted
                                       : name == "replayed" ? WindowEvent::Replayed
                                                            : WindowEvent::Pressed);
    } else if (name == "closed") {
        // Closed by its page, the user or a crash: the label is free.
        if (open != m_open.end()) {
            m_open.erase(open);
            m_app.window_event(serial, WindowEvent::Closed);
        } else if (auto prepared = with_serial(m_prepared); prepared != m_prepared.end()) {
            m_prepared.erase(prepared);
        }
    } else if (name == "destroyed") {
        m_held.erase(serial);
        end_when_empty();
    }
}

void ChildWindows::end_when_empty()
{
    if (!m_open.empty() || !m_prepared.empty() || !m_held.empty() || m_clipboard_held)
        return;
    // Not from inside the channel's own callback.
    run_later<ChildWindows>(m_alive, [](ChildWindows& self) {
        if (!self.m_open.empty() || !self.m_prepared.empty() || !self.m_held.empty() ||
            self.m_clipboard_held || !self.m_channel)
            return;
        self.stop();
        self.m_app.windows_gone();
    });
}

void ChildWindows::on_closed()
{
    // The window process has gone on its own, and its windows with it. This is the
    // channel's last call, after which it may go at once: a capture that starts next
    // must find no channel, and start a window process of its own.
    bool had_windows = !m_open.empty() || !m_prepared.empty() || !m_held.empty();
    m_clipboard_held = false;
    auto open = std::exchange(m_open, {});
    m_prepared.clear();
    m_held.clear();
    stop();
    for (auto& [label, known] : open)
        m_app.window_event(known.serial, WindowEvent::Closed);
    if (had_windows)
        m_app.windows_gone();
}

// The window process's executable: beside this one (a build tree), else in the helper
// folder next to this one's (an install under any prefix), else where it was configured
// to be installed.
static std::string window_program(const std::string& name)
{
    std::string path = name;
    for (auto& folder : program_folders(nullptr, VM_WINDOW_PROGRAM_RELATIVE, VM_WINDOW_PROGRAM_DIR)) {
        path = folder + "/" + name;
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE))
            return path;
    }
    // None there: the configured place, for the error that names it.
    return path;
}

WindowHostFactory child_process_windows()
{
    return [](App& app) -> std::unique_ptr<WindowHost> {
        return std::make_unique<ChildWindows>(
            app, window_program(app.context().identity.package_name + "-windows"));
    };
}

} // namespace vm::shell
