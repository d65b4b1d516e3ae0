#pragma once

// Windows in a window process of their own (window_process.h), so that the application's
// process never loads the web engine: it idles small in the tray, and all the engine's
// memory goes with the window process when the last window has gone.
//
// The window process is started when a window is first prepared or created, and told to
// end (its socket is closed) once every window it held is gone. The application keeps
// the labels itself, so that it knows its windows without asking: a label is taken when
// the application creates a window and freed when it closes one, or when the window
// process reports that the page, the user or a crash closed it.

#include "shell/channel.h"
#include "shell/window_host.h"

#include <glib.h>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace vm::shell {

class App;

class ChildWindows final : public WindowHost {
  public:
    // `program`: the window process's executable.
    ChildWindows(App&, std::string program);
    ~ChildWindows() override;
    ChildWindows(const ChildWindows&) = delete;
    ChildWindows& operator=(const ChildWindows&) = delete;

    Result<void> create(const WindowOptions&) override;
    void prepare(const WindowOptions&) override;
    void discard_prepared(std::string_view label) override;
    Result<void> close(std::string_view label) override;
    Result<void> move(std::string_view label, int x, int y) override;
    Result<void> resize(std::string_view label, unsigned width, unsigned height) override;
    void replay_pointer(std::string_view label, std::vector<PointerEvent>) override;
    Result<void> set_clipboard(std::string_view label, ClipboardContent) override;
    std::optional<WindowState> state(std::string_view label) const override;
    std::vector<std::string> labels() const override;

  private:
    struct Known {
        uint64_t serial = 0;
        std::string page;
        bool shown = false;
    };

    Result<void> start();
    void stop();
    void on_frame(Frame&&);
    void on_closed();
    void call(const json::Value& header, std::string&& text);
    void event(const json::Value& header);
    // Ends the window process once it holds nothing.
    void end_when_empty();
    void send(json::Object header, std::string_view payload = {});

    App& m_app;
    std::string m_program;
    std::unique_ptr<Channel> m_channel;
    GPid m_pid = 0;
    std::map<std::string, Known, std::less<>> m_open;
    std::map<std::string, Known, std::less<>> m_prepared;
    std::set<uint64_t> m_held;     // serials the window process still holds a window for
    bool m_clipboard_held = false; // the window process offers the clipboard
    uint64_t m_next_serial = 1;
    std::shared_ptr<ChildWindows*> m_alive = std::make_shared<ChildWindows*>(this);
};

} // namespace vm::shell
