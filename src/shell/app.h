#pragma once

// The web-view application shell: an application object built from managed state,
// plugins, a command table, a setup hook and a run callback, with an event loop whose
// exit requests carry an optional code and can be vetoed, and top-level windows that
// each host one web view and are found again by their label.
//
// Everything here runs on the main thread, the event-loop thread.

#include "base/result.h"
#include "shell/core/command.h"
#include "shell/core/context.h"
#include "shell/core/run_event.h"
#include "shell/plugin.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

typedef struct _XDisplay Display;

namespace vm::shell {

class Window;

struct WindowOptions {
    std::string label;
    std::string page; // "select.html", served from the page table
    std::optional<std::string> title;
    bool visible = true;
    bool decorations = true;
    bool shadow = true; // the window system's shadow of an undecorated window
    bool resizable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    // Content size in device-independent pixels; the window system takes whole pixels.
    std::optional<std::pair<double, double>> inner_size;
    bool centered = false; // in the work area of the primary monitor
};

using SetupHook = std::function<Result<void>(App&)>;
using RunCallback = std::function<void(App&, RunEvent&)>;

class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    template <typename T> T& state() const
    {
        auto it = m_state.find(std::type_index(typeid(T)));
        return *static_cast<T*>(it->second.get());
    }

    const Context& context() const { return m_context; }
    const CommandTable& commands() const { return m_commands; }
    const std::vector<std::unique_ptr<Plugin>>& plugins() const { return m_plugins; }

    // Runs the event loop until an exit request with a code is carried out, then reports
    // the Exit event, runs the exit cleanup and answers the exit code. The error is the
    // setup hook's, as "error encountered during setup hook: ...".
    Result<int> run(RunCallback);

    // Queued to the loop; the run callback may veto it.
    void request_exit(std::optional<int> code);
    // Work for the end of the loop, in the order added (hand the clipboard over, ...).
    void on_exit_cleanup(std::function<void()>);
    // Keeps an object alive until the process ends (the tray icon, ...).
    void keep(std::shared_ptr<void>);

    // Windows, by label. Positions and sizes here are physical pixels.
    Result<void> create_window(const WindowOptions&);
    bool has_window(std::string_view label) const;
    // The same as the user closing it, carried out on the loop. The label is free at once.
    Result<void> close_window(std::string_view label);
    Result<void> set_outer_position(std::string_view label, int x, int y);
    Result<void> set_inner_size(std::string_view label, unsigned width, unsigned height);
    Window* window(std::string_view label) const;
    std::vector<std::string> window_labels() const;

    Display* x11_display() const;

    // Used by windows and the bridge.
    void window_destroyed(Window*);
    void dispatch_call(Window& from, std::string message, std::function<void(Result<json::Value>)> reply);

private:
    friend class Builder;
    App() = default;

    Result<json::Value> run_operation(Window& from, std::string_view operation, const json::Value& args);
    void handle_exit_request(std::optional<int> code);

    Context m_context;
    std::map<std::type_index, std::shared_ptr<void>> m_state;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    CommandTable m_commands;
    SetupHook m_setup;
    RunCallback m_run_callback;
    std::vector<std::function<void()>> m_cleanup;
    std::vector<std::shared_ptr<void>> m_kept;

    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::vector<std::unique_ptr<Window>> m_closing; // asked to close, label already free
    std::optional<int> m_exit_code;
    bool m_running = false;
    // Work queued to the loop holds a weak reference to this, so that it is dropped
    // rather than run when the application has gone first.
    std::shared_ptr<App*> m_alive = std::make_shared<App*>(this);
};

class Builder {
public:
    template <typename T> Builder& manage(std::shared_ptr<T> value)
    {
        m_state[std::type_index(typeid(T))] = std::move(value);
        return *this;
    }
    Builder& plugin(std::unique_ptr<Plugin>);
    Builder& commands(CommandTable);
    Builder& setup(SetupHook);

    // Opens the display (X11 only), sets up the web engine's services and initialises
    // every plugin. No window exists afterwards.
    Result<std::unique_ptr<App>> build(Context);

private:
    std::map<std::type_index, std::shared_ptr<void>> m_state;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    CommandTable m_commands;
    SetupHook m_setup;
};

} // namespace vm::shell
