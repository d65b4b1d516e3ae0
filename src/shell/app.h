#pragma once

// The web-view application shell: an application object built from managed state,
// plugins, a command table, a setup hook and a run callback, with an event loop whose
// exit requests carry an optional code and can be vetoed, and top-level windows that
// each host one web view and are found again by their label. The windows live where the
// application's window host keeps them (window_host.h).
//
// Everything here runs on the main thread, the event-loop thread.

#include "base/result.h"
#include "shell/core/command.h"
#include "shell/core/context.h"
#include "shell/core/run_event.h"
#include "shell/plugin.h"
#include "shell/window_host.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace vm::shell {

class App;

using SetupHook = std::function<Result<void>(App&)>;
using RunCallback = std::function<void(App&, RunEvent&)>;
using WindowHostFactory = std::function<std::unique_ptr<WindowHost>(App&)>;
using DisplayOpener = std::function<Result<void>()>;

// The application's windows in a window process of their own, so that this process
// never loads the web engine (child_windows.h). Its executable is named
// "<package name>-windows" and lies beside this one or in the installed helper folder.
WindowHostFactory child_process_windows();
// The application's windows in this process, with their web engine (web_windows.h);
// only where the shell's web part is linked in.
WindowHostFactory web_windows();

class App {
  public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The state given to Builder::manage. Asking for a type that was never given is a
    // fault in the program's wiring; it ends the program with the type's name.
    template <typename T> T& state() const
    {
        auto it = m_state.find(std::type_index(typeid(T)));
        if (it == m_state.end())
            missing_state(typeid(T));
        return *static_cast<T*>(it->second.get());
    }

    const Context& context() const { return m_context; }
    // The plugins' scripts that every page runs after the bridge.
    std::vector<std::string> plugin_scripts() const;

    // Runs the event loop until an exit request with a code is carried out, then reports
    // the Exit event, runs the exit cleanup and answers the exit code. The error is the
    // setup hook's, as "error encountered during setup hook: ...".
    Result<int> run(RunCallback);

    // Queued to the loop; the run callback may veto it.
    void request_exit(std::optional<int> code);
    // Work for the end of the loop, in the order added (hand the clipboard over, ...).
    void on_exit_cleanup(std::function<void()>);
    // Work for a later turn of the loop; dropped if the application has gone by then.
    void later(std::function<void(App&)> work);
    // Keeps an object alive until the process ends (the tray icon, ...).
    void keep(std::shared_ptr<void>);

    // Windows, by label (see WindowHost). Positions and sizes are physical pixels.
    Result<void> create_window(const WindowOptions&);
    void prepare_window(const WindowOptions&);
    void discard_prepared_window(std::string_view label);
    bool has_window(std::string_view label) const;
    Result<void> close_window(std::string_view label);
    Result<void> set_outer_position(std::string_view label, int x, int y);
    Result<void> set_inner_size(std::string_view label, unsigned width, unsigned height);
    // See WindowHost::set_clipboard.
    Result<void> set_clipboard_as(std::string_view label, ClipboardContent);
    std::optional<WindowState> window_state(std::string_view label) const;
    // Calls `watch` with what becomes of the window with this serial, until it is closed
    // (WindowEvent::Closed is the last call).
    void watch_window(uint64_t serial, std::function<void(WindowEvent)> watch);
    void replay_pointer(std::string_view label, std::vector<PointerEvent>);
    std::vector<std::string> window_labels() const;
    // The window itself, where the windows live in this process; otherwise none.
    Window* window(std::string_view label) const;

    // Used by window hosts. A page's call of one of the application's commands, as the
    // bridge's text or already read; answered through `reply`. The commands are open to
    // every window, so it does not matter which one called.
    void call_command(std::string call, Reply reply);
    void call_command(json::Value call, Reply reply);
    // No window is open, closing or prepared any more: raises an exit request without a
    // code.
    void windows_gone();
    // What became of the window with this serial.
    void window_event(uint64_t serial, WindowEvent);

  private:
    friend class Builder;
    App() = default;

    void handle_exit_request(std::optional<int> code);
    [[noreturn]] static void missing_state(const std::type_info&);

    Context m_context;
    std::map<std::type_index, std::shared_ptr<void>> m_state;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    CommandTable m_commands;
    SetupHook m_setup;
    RunCallback m_run_callback;
    std::vector<std::function<void()>> m_cleanup;
    std::vector<std::shared_ptr<void>> m_kept;
    std::unique_ptr<WindowHost> m_windows;
    std::map<uint64_t, std::function<void(WindowEvent)>> m_watches;

    std::optional<int> m_exit_code;
    bool m_running = false;
    // Work queued to the loop holds a weak reference to this, so that it is dropped
    // rather than run when the application has gone first.
    std::shared_ptr<App*> m_alive = std::make_shared<App*>(this);
};

// The pages render without GL, and so does everything around them: called before GTK
// opens a display, in the application and in the window process, and passed on to the
// web engine's processes. A variable the user has set is left as it is.
void render_without_gl();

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
    // Where the windows live; child_process_windows() unless given.
    Builder& windows(WindowHostFactory);
    // Opens GTK's display on the window system the application chose; GTK's own choice
    // unless given.
    Builder& open_display(DisplayOpener);

    // Opens the display, sets up the window host and initialises every plugin. No window
    // exists afterwards.
    Result<std::unique_ptr<App>> build(Context);

  private:
    std::map<std::type_index, std::shared_ptr<void>> m_state;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    CommandTable m_commands;
    SetupHook m_setup;
    WindowHostFactory m_windows;
    DisplayOpener m_open_display;
};

} // namespace vm::shell
