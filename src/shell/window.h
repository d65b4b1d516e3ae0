#pragma once

// One top-level window hosting one web view. Its host (web_windows.h) owns it and finds
// it by label.

#include "gobject/gobject_ptr.h"
#include "shell/window_host.h"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

namespace vm::shell {

class WebEngine;
class WebWindows;

class Window {
  public:
    // A window whose calls are held loads its page, but the page's calls wait until
    // release_calls() (a prepared window, see WindowHost::prepare).
    enum class CallsHeld { No, Yes };
    // `related`: a view whose web process the page shares, or none for a process of its own.
    Window(WebWindows&, const WindowOptions&, std::shared_ptr<WebEngine>, uint64_t serial,
           CallsHeld = CallsHeld::No, WebKitWebView* related = nullptr);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    const std::string& page() const { return m_page; }
    // Unique for the life of the application, unlike the label or the address.
    uint64_t serial() const { return m_serial; }
    // Whether it has been shown at least once.
    bool shown() const { return m_shown; }
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_web_view; }
    int scale() const;

    // Lets the page of a hidden window paint, offscreen, before it is shown.
    void paint_offscreen();
    void show();
    void focus();
    void start_dragging();
    void toggle_maximized();
    Result<void> move_to(int x, int y);             // physical pixels
    Result<void> resize_to(unsigned w, unsigned h); // physical pixels, the content area

    // Detaches from the widget before it goes, so that nothing calls back into a
    // window that is being closed.
    void destroy();

    // Hands the page's held calls on, in the order they were made.
    void release_calls();

    // Gives the page pointer events (relative to the window, physical pixels) as if the
    // window had received them, and calls `done` once the page has handled them and its
    // window shows the result.
    void replay_pointer(const std::vector<PointerEvent>&, std::function<void()> done);

    // A prepared window becomes the window these options describe: its size, place,
    // title, and whether it shows now. Its page's held calls go on once it has its size.
    void take_over(const WindowOptions&);

  private:
    // Calls `done` after the window's next paint has reached the X server.
    void after_next_paint(std::function<void()> done);
    // Calls `done` once the frame GDK has just committed is on screen (Wayland).
    void when_presented(GdkFrameClock*, std::function<void()> done);
    // Calls `done` once the window has the scale of the output that holds its place (on
    // Wayland; at once when it has it, or when no place was given).
    void when_scaled(std::function<void()> done);
    // Calls `done` once `ready` holds, asking every `interval_ms`, or after `attempts` asks.
    void poll_until(bool (Window::*ready)() const, guint interval_ms, int attempts,
                    std::function<void()> done);
    bool has_place_scale() const;
    // Calls `done` once the page has painted its next frame and the window has shown it.
    // Runs the page's async function `body`, then waits for the window's next paint.
    void run_then_after_next_paint(std::string_view body, std::function<void()> done);
    void after_page_paints(std::function<void()> done);
    // Calls `done` once the window has the keyboard focus, if it asked for it on showing.
    void when_focused(std::function<void()> done);
    // Calls `done` once a compositor that fades new windows in would have shown this one in
    // full, for an unmanaged window; at once otherwise.
    void when_faded_in(std::function<void()> done);
    // Whether the window has the X input focus; true for a window that did not ask for it,
    // and for an unmanaged one, which holds the keyboard instead (once it can).
    bool has_focus() const;
    // An unmanaged window takes the pointer and the keyboard as soon as no other client
    // holds them (a freeze frame over it lets go once the page has taken over).
    void hold_input();
    bool try_hold_input();
    // An unmanaged window also takes the X input focus as soon as it is on the screen,
    // while the freeze frame still holds the keyboard: keys pressed between the frame's
    // letting go and this window's own hold (a moment, or longer on a busy machine) come
    // here and not to the window that had the focus. That window gets the focus back as
    // soon as this one holds the keyboard, or when this one goes.
    void take_focus_ahead();
    void give_focus_back();
    void stop_hold_filter();
    static GdkFilterReturn on_uncovered(GdkXEvent*, GdkEvent*, gpointer) noexcept;
    // Asks the window manager to activate this window as the user's own doing, with the
    // time of the input it answers.
    void activate(uint32_t time);
    // Remembers the time of the user's presses, releases and keys in this window.
    void watch_user_input();
    // The title, stacking, taskbar and focus hints the options ask for.
    void apply_hints(const WindowOptions&);
    void apply_size_and_place(const WindowOptions&);
    // Creates the X window, with the hints the options ask for.
    void realize();
    // Makes an unmanaged window a layer-shell surface (Wayland), before it is realized.
    void become_overlay();
    void trace_view_stages();
    void trace_window_stages();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) noexcept;
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer) noexcept;
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                               gpointer) noexcept;
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer) noexcept;

    WebWindows& m_host;
    std::string m_label;
    std::string m_page;
    std::shared_ptr<WebEngine> m_engine;
    GtkWindow* m_window = nullptr; // owned by GTK as a toplevel; destroyed in destroy()
    WebKitWebView* m_web_view = nullptr;
    GtkWidget* m_stage = nullptr; // the offscreen window that holds the view until the window shows
    GObjectPtr<WebKitUserContentManager> m_content;
    bool m_resizable = true;
    bool m_focus_on_show = true;
    bool m_shadow = true;
    bool m_managed = true;
    bool m_x11 = true;              // the window system is X11; GDK's Wayland backend otherwise
    bool m_layer = false;           // a layer-shell surface (an unmanaged window on Wayland)
    GObjectPtr<GdkMonitor> m_place; // Wayland: the monitor that holds the window's place
    bool m_holds_input = false;
    guint m_hold_retry = 0;
    GdkWindow* m_hold_filter = nullptr; // watched for the moment it is uncovered
    unsigned m_hold_tries = 0;
    unsigned long m_focus_taken_from = 0; // the X window that had the focus; 0: not taken
    int m_focus_revert = 0;
    bool m_shown = false;
    bool m_painted_once = false;
    gint64 m_mapped_at = 0; // monotonic microseconds
    bool m_pressed_once = false;
    uint64_t m_serial;
    bool m_calls_held = false;
    std::vector<std::pair<std::string, Reply>> m_held_calls;
    // Work that waits on the engine or the frame clock holds a weak reference to this.
    std::shared_ptr<Window*> m_alive = std::make_shared<Window*>(this);
};

} // namespace vm::shell
