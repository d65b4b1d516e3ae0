#include "platform/x11/freeze_frame.h"

#include "base/trace.h"
#include "platform/x11/error_trap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#include <algorithm>
#include <gdk/gdkx.h>
#include <string>
#include <utility>

namespace vm::x11 {

namespace {

// The selection page dims the frozen picture with rgba(0,0,0,.35) and outlines the
// selection in #3DD9C1; the frame must show the same pixels.
constexpr unsigned short dim_alpha = 0x5999; // 0.35
constexpr unsigned long outline_rgb = 0x3DD9C1;

// Attempts to take the pointer and keyboard while another client still holds them (a
// menu that has just closed, the key grab of the hotkey itself), a short while apart.
constexpr unsigned grab_attempts = 25;
constexpr unsigned grab_retry_ms = 20;
// Windows that keep raising themselves over the frame are not fought for ever.
constexpr unsigned max_raises = 50;

// A compositor may fade a window in as it is mapped and out as it is unmapped (picom does,
// for every window whatever its type or hints), but not one that is moved. Where one runs,
// the frame's window stays mapped between captures, parked off the screen, and is moved
// over the monitor and away again.
Window s_parked = 0;
constexpr int parked_at = -64;

Window create_frame_window(Display* display, Rect rect, Cursor cursor)
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    attributes.cursor = cursor;
    attributes.event_mask =
        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | ExposureMask;
    Window window = XCreateWindow(display, DefaultRootWindow(display), rect.x, rect.y, rect.width,
                                  rect.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixmap | CWCursor | CWEventMask, &attributes);
    XClassHint hint{const_cast<char*>("freeze"), const_cast<char*>("Vellumark")};
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, "Vellumark");
    return window;
}

bool compositor_running(Display* display, int screen)
{
    std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

GC gc_of(void* gc)
{
    return static_cast<GC>(gc);
}

Rect grown(Rect r, int by)
{
    return Rect{r.x - by, r.y - by, r.width + 2u * unsigned(by), r.height + 2u * unsigned(by)};
}

Rect united(Rect a, Rect b)
{
    int64_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    int64_t right = std::max(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    int64_t bottom = std::max(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    return Rect{int32_t(left), int32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
}

std::optional<Rect> clipped(Rect r, uint32_t width, uint32_t height)
{
    int64_t left = std::max<int64_t>(r.x, 0), top = std::max<int64_t>(r.y, 0);
    int64_t right = std::min<int64_t>(int64_t(r.x) + r.width, width);
    int64_t bottom = std::min<int64_t>(int64_t(r.y) + r.height, height);
    if (right <= left || bottom <= top)
        return std::nullopt;
    return Rect{int32_t(left), int32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
}

int web_button(unsigned x_button)
{
    switch (x_button) {
    case Button1:
        return 0;
    case Button2:
        return 1;
    case Button3:
        return 2;
    default:
        return int(x_button) - 1; // back and forward: 3 and 4, as the web counts them
    }
}

} // namespace

FreezeFrame::FreezeFrame(Display* display, Rect rect, int scale)
    : m_display(display), m_rect(rect), m_outline(std::max(1, scale * 3 / 2))
{
}

void FreezeFrame::park_ahead(Display* display)
{
    if (s_parked || !compositor_running(display, DefaultScreen(display)))
        return;
    ErrorTrap trap(display);
    s_parked = create_frame_window(display, Rect{parked_at, parked_at, 1, 1}, None);
    XMapWindow(display, s_parked);
    if (trap.sync() != 0)
        s_parked = 0;
}

Result<std::unique_ptr<FreezeFrame>> FreezeFrame::show(Display* display, Rect monitor, int scale)
{
    if (monitor.width == 0 || monitor.height == 0)
        return Error::from("an empty monitor cannot be frozen");
    std::unique_ptr<FreezeFrame> frame(new FreezeFrame(display, monitor, scale));
    TRY(frame->build());
    return frame;
}

Result<void> FreezeFrame::build()
{
    trace("freeze");
    int event_base = 0, error_base = 0;
    if (!XRenderQueryExtension(m_display, &event_base, &error_base))
        return Error::from("the X server has no RENDER extension");
    int screen = DefaultScreen(m_display);
    Window root = RootWindow(m_display, screen);
    int depth = DefaultDepth(m_display, screen);
    Visual* visual = DefaultVisual(m_display, screen);
    XRenderPictFormat* format = XRenderFindVisualFormat(m_display, visual);
    if (!format)
        return Error::from("the screen's visual has no RENDER format");

    ErrorTrap trap(m_display);
    // The monitor as it is now, windows included, copied on the server.
    m_frozen = XCreatePixmap(m_display, root, m_rect.width, m_rect.height, unsigned(depth));
    XGCValues values;
    values.subwindow_mode = IncludeInferiors;
    values.graphics_exposures = False;
    GC copy_gc = XCreateGC(m_display, root, GCSubwindowMode | GCGraphicsExposures, &values);
    m_gc = copy_gc;
    XCopyArea(m_display, root, m_frozen, copy_gc, m_rect.x, m_rect.y, m_rect.width, m_rect.height, 0, 0);

    // The window appears over the unchanged screen (it has no background to clear to),
    // and the dimmed picture is painted straight into it: the least work before the user
    // sees the frame.
    m_cursor = XCreateFontCursor(m_display, XC_crosshair);
    m_parks = compositor_running(m_display, screen);
    if (m_parks && s_parked) {
        // Mapped long ago: moved on screen, it shows at once.
        m_window = std::exchange(s_parked, 0ul);
        XDefineCursor(m_display, m_window, m_cursor);
        XMoveResizeWindow(m_display, m_window, m_rect.x, m_rect.y, m_rect.width, m_rect.height);
        XRaiseWindow(m_display, m_window);
    } else {
        m_window = create_frame_window(m_display, m_rect, m_cursor);
        XMapRaised(m_display, m_window);
    }

    // Dimmed as the page dims: 35 % black over the picture.
    XCopyArea(m_display, m_frozen, m_window, copy_gc, 0, 0, m_rect.width, m_rect.height, 0, 0);
    Picture on_screen = XRenderCreatePicture(m_display, m_window, format, 0, nullptr);
    XRenderColor shade{0, 0, 0, dim_alpha};
    Picture fill = XRenderCreateSolidFill(m_display, &shade);
    XRenderComposite(m_display, PictOpOver, fill, None, on_screen, 0, 0, 0, 0, 0, 0, m_rect.width,
                     m_rect.height);
    XFlush(m_display);
    trace("freeze frame sent");

    XRenderFreePicture(m_display, on_screen);
    m_shade = fill;
    m_format = format;

    values.foreground = outline_rgb;
    m_outline_gc = XCreateGC(m_display, root, GCForeground | GCGraphicsExposures, &values);

    // New windows above the frame (the selection window, say, when its window manager
    // raises it) go back under it until the page has taken over.
    XWindowAttributes root_attributes;
    if (XGetWindowAttributes(m_display, root, &root_attributes)) {
        m_root_mask = root_attributes.your_event_mask;
        XSelectInput(m_display, root, m_root_mask | SubstructureNotifyMask);
    }
    if (trap.sync() != 0)
        return Error::from("the X server could not freeze the screen");

    trace("freeze frame synced");
    gdk_window_add_filter(nullptr, filter, this);
    m_filtering = true;
    grab_input();
    XFlush(m_display);
    return {};
}

void FreezeFrame::grab_input()
{
    if (!m_pointer_held) {
        m_pointer_held =
            XGrabPointer(m_display, m_window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                         GrabModeAsync, GrabModeAsync, None, m_cursor, CurrentTime) == GrabSuccess;
    }
    // Taken at once, even while the hotkey's own keys are still held: a key pressed a moment
    // later, while the capture is still busy grabbing the screen, must not go to the window
    // that had the focus. The held keys come up on the frame, which passes their release on
    // to the hotkey (see handle()).
    if (!m_keyboard_held)
        m_keyboard_held = XGrabKeyboard(m_display, m_window, False, GrabModeAsync, GrabModeAsync,
                                        CurrentTime) == GrabSuccess;
    if ((m_pointer_held && m_keyboard_held) || m_retry_source)
        return;
    if (++m_grab_tries >= grab_attempts)
        return;
    m_retry_source = g_timeout_add(
        grab_retry_ms,
        [](gpointer data) noexcept -> gboolean {
            auto* self = static_cast<FreezeFrame*>(data);
            self->m_retry_source = 0;
            self->grab_input();
            XFlush(self->m_display);
            return G_SOURCE_REMOVE;
        },
        this);
}

FreezeFrame::~FreezeFrame()
{
    stop_retrying();
    if (m_filtering)
        gdk_window_remove_filter(nullptr, filter, this);
    ErrorTrap trap(m_display);
    if (m_pointer_held)
        XUngrabPointer(m_display, CurrentTime);
    if (m_keyboard_held)
        XUngrabKeyboard(m_display, CurrentTime);
    Window root = DefaultRootWindow(m_display);
    if (m_filtering)
        XSelectInput(m_display, root, m_root_mask);
    if (m_window && m_parks && !s_parked) {
        leave_screen();
        s_parked = m_window;
    } else if (m_window) {
        XDestroyWindow(m_display, m_window);
    }
    if (m_cursor)
        XFreeCursor(m_display, m_cursor);
    if (m_back_picture)
        XRenderFreePicture(m_display, m_back_picture);
    if (m_shade)
        XRenderFreePicture(m_display, m_shade);
    for (XID pixmap : {m_frozen, m_back}) {
        if (pixmap)
            XFreePixmap(m_display, pixmap);
    }
    if (m_gc)
        XFreeGC(m_display, gc_of(m_gc));
    if (m_outline_gc)
        XFreeGC(m_display, gc_of(m_outline_gc));
    // Errors (a display already closing) have nowhere to go; the frame is gone either way.
    (void)trap.sync();
}

Result<GrabbedPicture> FreezeFrame::grab() const
{
    return grab_pixmap(m_display, m_frozen, m_rect.width, m_rect.height);
}

void FreezeFrame::draw_selection(std::optional<Rect> selection)
{
    std::optional<Rect> next;
    if (selection)
        next = clipped(grown(*selection, m_outline), m_rect.width, m_rect.height);
    if (!next && !m_drawn)
        return;
    Rect area = next && m_drawn ? united(*next, *m_drawn) : next ? *next : *m_drawn;
    m_selection = selection;
    m_drawn = next;
    paint(area);
    XFlush(m_display);
}

void FreezeFrame::paint(Rect area)
{
    if (!m_back) {
        m_back = XCreatePixmap(m_display, m_window, m_rect.width, m_rect.height,
                               unsigned(DefaultDepth(m_display, DefaultScreen(m_display))));
        m_back_picture =
            XRenderCreatePicture(m_display, m_back, static_cast<XRenderPictFormat*>(m_format), 0, nullptr);
    }
    // The frame is put together off screen and shown in one copy, so that no state in
    // between is ever seen.
    GC gc = gc_of(m_gc);
    XCopyArea(m_display, m_frozen, m_back, gc, area.x, area.y, area.width, area.height, area.x, area.y);
    XRenderComposite(m_display, PictOpOver, m_shade, None, m_back_picture, 0, 0, 0, 0, area.x, area.y,
                     area.width, area.height);
    if (m_selection) {
        int o = m_outline;
        const Rect& s = *m_selection;
        auto bar = [](int x, int y, int w, int h) {
            return XRectangle{short(x), short(y), static_cast<unsigned short>(w),
                              static_cast<unsigned short>(h)};
        };
        int width = int(s.width), height = int(s.height);
        XRectangle ring[4] = {
            bar(s.x - o, s.y - o, width + 2 * o, o),
            bar(s.x - o, s.y + height, width + 2 * o, o),
            bar(s.x - o, s.y, o, height),
            bar(s.x + width, s.y, o, height),
        };
        if (s.width && s.height)
            XCopyArea(m_display, m_frozen, m_back, gc, s.x, s.y, s.width, s.height, s.x, s.y);
        XFillRectangles(m_display, m_back, gc_of(m_outline_gc), ring, 4);
    }
    XCopyArea(m_display, m_back, m_window, gc, area.x, area.y, area.width, area.height, area.x, area.y);
}

void FreezeFrame::leave_screen()
{
    if (m_parks)
        XMoveResizeWindow(m_display, m_window, parked_at, parked_at, 1, 1);
    else
        XUnmapWindow(m_display, m_window);
}

void FreezeFrame::stop_retrying()
{
    if (m_retry_source)
        g_source_remove(std::exchange(m_retry_source, 0u));
}

bool FreezeFrame::escape_pressed(XEvent& event)
{
    if (event.type != KeyPress || XLookupKeysym(&event.xkey, 0) != XK_Escape || !m_listener.escape)
        return false;
    m_listener.escape();
    return true;
}

void FreezeFrame::release_input()
{
    stop_retrying();
    // The page beneath shows what the frame shows by now. Out of the way first, the frame
    // can be sent nothing more: whatever the hand does from here reaches the page itself,
    // and what it did before is all in the queue below.
    leave_screen();
    if (m_pointer_held)
        XUngrabPointer(m_display, CurrentTime);
    if (m_keyboard_held)
        XUngrabKeyboard(m_display, CurrentTime);
    m_pointer_held = m_keyboard_held = false;
    // Once the server has let go, everything the hand did before is in the queue.
    XSync(m_display, False);
    XEvent event;
    while (XCheckWindowEvent(m_display, m_window,
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask, &event))
        handle(event);
}

GdkFilterReturn FreezeFrame::filter(GdkXEvent* native, GdkEvent*, gpointer data) noexcept
{
    auto* self = static_cast<FreezeFrame*>(data);
    auto& event = *static_cast<XEvent*>(native);
    Window root = DefaultRootWindow(self->m_display);
    if (event.xany.window == root) {
        // Keys reach the root window while the hotkey's keys are still held (see grab_input).
        if (self->escape_pressed(event))
            return GDK_FILTER_CONTINUE;
        // A key let go (the hotkey's, say): the keyboard may be free to take now.
        if (event.type == KeyRelease && !self->m_keyboard_held) {
            self->stop_retrying();
            self->grab_input();
            return GDK_FILTER_CONTINUE;
        }
        Window changed = event.type == MapNotify         ? event.xmap.window
                         : event.type == ConfigureNotify ? event.xconfigure.window
                                                         : 0;
        if (changed && changed != self->m_window && self->m_raises < max_raises) {
            ++self->m_raises;
            XRaiseWindow(self->m_display, self->m_window);
        }
        return GDK_FILTER_CONTINUE;
    }
    if (event.xany.window != self->m_window)
        return GDK_FILTER_CONTINUE;
    self->handle(event);
    return GDK_FILTER_REMOVE;
}

void FreezeFrame::handle(XEvent& event)
{
    auto report = [&](PointerEvent::Type type, int x, int y, unsigned button, Time time) {
        if (m_listener.pointer)
            m_listener.pointer(
                PointerEvent{type, m_rect.x + x, m_rect.y + y, web_button(button), uint32_t(time)});
    };
    switch (event.type) {
    case ButtonPress:
    case ButtonRelease:
        // The wheel is no button to drag with.
        if (event.xbutton.button >= 4 && event.xbutton.button <= 7)
            return;
        report(event.type == ButtonPress ? PointerEvent::Type::Down : PointerEvent::Type::Up, event.xbutton.x,
               event.xbutton.y, event.xbutton.button, event.xbutton.time);
        return;
    case MotionNotify:
        report(PointerEvent::Type::Move, event.xmotion.x, event.xmotion.y, 0, event.xmotion.time);
        return;
    case KeyPress:
        escape_pressed(event);
        return;
    case KeyRelease: {
        // A key that went down before the frame took the keyboard (the hotkey's, pressed
        // again in a burst) comes up here. The hotkey saw it go down on the root window
        // and must see it come up there too, or it takes the next press for a held key.
        XEvent released = event;
        released.xkey.window = DefaultRootWindow(m_display);
        XPutBackEvent(m_display, &released);
        return;
    }
    case Expose:
        // Nothing clears the window: what was uncovered is painted again.
        paint(Rect{event.xexpose.x, event.xexpose.y, unsigned(event.xexpose.width),
                   unsigned(event.xexpose.height)});
        return;
    default:
        return;
    }
}

} // namespace vm::x11
