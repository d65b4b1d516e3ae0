#pragma once

// The frozen screen, on screen the moment a capture starts. The X server copies the
// monitor into a picture of its own and dims a copy of it, and a window above everything
// shows that copy as its background: no pixel passes through this program, so the frame
// is up in a few milliseconds, long before the web engine can paint anything. The
// selection page takes over once its own window is painted beneath.
//
// While it is up, the frame holds the pointer and the keyboard and reports what they do,
// and draws the rectangle being dragged the way the page draws it.

#include "base/geometry.h"
#include "base/pointer_event.h"
#include "base/result.h"
#include "platform/x11/screen_grab.h"
#include "platform/x11/xlib_fwd.h"

#include <functional>
#include <gdk/gdk.h>
#include <memory>
#include <optional>

namespace vm::x11 {

class FreezeFrame {
  public:
    struct Listener {
        std::function<void(const PointerEvent&)> pointer; // desktop pixels
        std::function<void()> escape;
    };

    // `monitor`: the rectangle of the root window to freeze and cover. `scale`: device
    // pixels per page pixel, for the width of the selection's outline.
    static Result<std::unique_ptr<FreezeFrame>> show(Display*, Rect monitor, int scale);
    // Where a compositor runs, maps the frame's window off the screen ahead of the first
    // capture, so that the frame does not fade in when it shows.
    static void park_ahead(Display*);
    ~FreezeFrame();
    FreezeFrame(const FreezeFrame&) = delete;
    FreezeFrame& operator=(const FreezeFrame&) = delete;

    // The frozen picture, as grab_rect() reads the screen.
    Result<GrabbedPicture> grab() const;

    // Input is reported from the main loop, one event at a time.
    void listen(Listener listener) { m_listener = std::move(listener); }

    // The selection rectangle relative to the frame, physical pixels; none shows the
    // whole picture dimmed.
    void draw_selection(std::optional<Rect>);

    // Leaves the screen, lets go of the pointer and the keyboard, and reports what they did
    // up to that moment. Afterwards the window beneath (or whoever holds them next) gets them.
    void release_input();

    XID window() const { return m_window; }

  private:
    FreezeFrame(Display*, Rect, int scale);
    Result<void> build();
    void grab_input();
    void handle(XEvent&);
    void stop_retrying();
    // Off the screen: unmapped, or parked where a compositor would fade an unmap.
    void leave_screen();
    // Tells the listener of an Esc press; whether it was one.
    bool escape_pressed(XEvent&);
    // Paints `area` of the frame: the picture dimmed, but for the selection.
    void paint(Rect area);
    static GdkFilterReturn filter(GdkXEvent*, GdkEvent*, gpointer self) noexcept;

    Display* m_display;
    Rect m_rect;
    int m_outline = 1; // physical pixels
    XID m_frozen = 0;  // pixmap: the monitor as it was
    XID m_back = 0;    // pixmap: where a frame with a selection is put together
    XID m_back_picture = 0;
    XID m_shade = 0;          // picture: the page's dimming, a solid 35 % black
    void* m_format = nullptr; // the screen's picture format
    XID m_window = 0;
    XID m_cursor = 0;
    void* m_gc = nullptr; // GC for copies
    void* m_outline_gc = nullptr;
    long m_root_mask = 0; // the root window's events this client chose before
    bool m_filtering = false;
    bool m_parks = false; // a compositor runs: the window is parked rather than unmapped
    bool m_pointer_held = false;
    bool m_keyboard_held = false;
    unsigned m_grab_tries = 0;
    unsigned m_raises = 0;
    unsigned m_retry_source = 0;
    std::optional<Rect> m_selection;
    std::optional<Rect> m_drawn; // the selection on screen, outline included
    Listener m_listener;
};

} // namespace vm::x11
