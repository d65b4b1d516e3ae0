#pragma once

// Windows that live in this process: each a GTK top-level window with one web view,
// sharing one web engine that starts with the first window and ends with the last. The
// windows answer their pages' calls of the shell's own operations themselves and hand
// calls of the application's commands to their owner: the application itself, or, in a
// window process, the application that started it (window_process.h).

#include "shell/core/context.h"
#include "shell/window_host.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vm::shell {

class WebEngine;

class WebWindows final : public WindowHost {
  public:
    // What the windows report to whoever owns them.
    class Owner {
      public:
        virtual ~Owner() = default;
        // A page's call of one of the application's commands: the call's text, as the
        // bridge sent it, or the call already read.
        virtual void command(const Window& from, std::string call, Reply) = 0;
        virtual void command(const Window& from, json::Value call, Reply) = 0;
        // A window was shown, or closed other than at the owner's request: by its page,
        // by the user, or because its page is gone.
        virtual void shown(const Window&) {}
        // After it was shown: mapped, and its page painted in it.
        virtual void painted(const Window&) {}
        // The first press of a pointer button in it since it was shown.
        virtual void pressed(const Window&) {}
        // Replayed pointer events were handled, and the result painted.
        virtual void replayed(const Window&) {}
        virtual void closed(const Window&) {}
        // The window with this serial is gone for good, widgets and page.
        virtual void destroyed(uint64_t) {}
        // No window is open, closing or prepared any more.
        virtual void gone() = 0;
        // Another program has taken the clipboard that set_clipboard() filled.
        virtual void clipboard_lost() {}
    };

    // `scripts` run in every page after the bridge (the plugins' scripts).
    WebWindows(Context, std::vector<std::string> scripts, Owner&);
    ~WebWindows() override;
    WebWindows(const WebWindows&) = delete;
    WebWindows& operator=(const WebWindows&) = delete;

    Result<void> create(const WindowOptions&) override;
    void prepare(const WindowOptions&) override;
    void discard_prepared(std::string_view label) override;
    Result<void> close(std::string_view label) override;
    Result<void> move(std::string_view label, int x, int y) override;
    Result<void> resize(std::string_view label, unsigned width, unsigned height) override;
    void replay_pointer(std::string_view label, std::vector<PointerEvent>) override;
    Result<void> set_clipboard(std::string_view label, ClipboardContent) override;

    // Which of set_clipboard()'s offers the clipboard holds; none once another program
    // has taken it.
    struct ClipboardSlot {
        Owner& owner;
        const void* current = nullptr;
    };
    std::optional<WindowState> state(std::string_view label) const override;
    std::vector<std::string> labels() const override;
    Window* local(std::string_view label) const override;

    // With the serial the owner gave the window.
    Result<void> create(const WindowOptions&, uint64_t serial);
    void prepare(const WindowOptions&, uint64_t serial);

    // Used by the windows.
    const Context& context() const { return m_context; }
    const std::vector<std::string>& scripts() const { return m_scripts; }
    void page_call(Window& from, std::string message, Reply);
    void window_shown(Window&);
    void window_painted(Window&);
    void window_pressed(Window&);
    // The user closed the window, or its page is gone.
    void window_lost(Window&);
    // The time of the user's latest press, release or key seen by any window (replayed ones
    // included), for windows opened in answer to it; 0 before the first.
    void saw_user_input(uint32_t time);
    uint32_t user_time() const { return m_user_time; }

  private:
    std::shared_ptr<WebEngine> engine();
    Result<json::Value> run_operation(Window& from, std::string_view operation, const json::Value& args);
    void close_window(std::string_view label);
    // Keeps a window that has lost its label until the loop's next turn, then destroys it.
    void retire(std::unique_ptr<Window>);
    void destroyed(Window*);

    Context m_context;
    std::vector<std::string> m_scripts;
    Owner& m_owner;
    std::weak_ptr<WebEngine> m_engine;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_prepared;
    std::vector<std::unique_ptr<Window>> m_closing; // asked to close, label already free
    uint64_t m_next_serial = 1;
    uint32_t m_user_time = 0;
    // Work queued to the loop holds a weak reference to this, so that it is dropped
    // rather than run when the windows have gone first.
    std::shared_ptr<WebWindows*> m_alive = std::make_shared<WebWindows*>(this);
    std::shared_ptr<ClipboardSlot> m_clipboard = std::make_shared<ClipboardSlot>(ClipboardSlot{m_owner});
};

} // namespace vm::shell
