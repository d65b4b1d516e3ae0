#include "platform/x11/x11_desktop.h"

#include "platform/gtk/clipboard.h"
#include "platform/x11/freeze_frame.h"
#include "platform/x11/hotkey_service.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screen_grab.h"
#include "platform/x11/window_stack.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <string>

namespace vm::x11 {

namespace {

Display* display()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// The pixels stay where the server put them (the shared-memory segment, for a grab
// through it) until the picture has been encoded.
void answer(Result<GrabbedPicture> grabbed, const PictureReply& reply)
{
    if (grabbed.is_error())
        return reply(grabbed.release_error());
    auto picture = std::make_shared<GrabbedPicture>(grabbed.release_value());
    reply(ScreenPicture{
        .width = picture->width(),
        .height = picture->height(),
        .rgba = {picture->pixels(), picture->size_bytes()},
        .storage = picture,
    });
}

class FrozenMonitor final : public FreezeSurface {
  public:
    explicit FrozenMonitor(std::unique_ptr<FreezeFrame> frame) : m_frame(std::move(frame)) {}

    // The server's copy of the screen, taken when the frame went up.
    void read_picture(PictureReply reply) override { answer(m_frame->grab(), reply); }
    void listen(Listener listener) override
    {
        m_frame->listen({.pointer = std::move(listener.pointer), .escape = std::move(listener.escape)});
    }
    void draw_selection(std::optional<Rect> selection) override { m_frame->draw_selection(selection); }
    void release_input() override { m_frame->release_input(); }

  private:
    std::unique_ptr<FreezeFrame> m_frame;
};

} // namespace

Result<void> X11Desktop::open_display()
{
    // Screen capture, global keys and window placement here all speak X11. The window
    // process takes the backend from GDK_BACKEND, which it inherits.
    gdk_set_allowed_backends("x11");
    g_setenv("GDK_BACKEND", "x11", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* name = g_getenv("DISPLAY");
        return Error::from(std::string("cannot open an X11 display (DISPLAY is ") +
                           (name && *name ? "\"" + std::string(name) + "\"" : std::string("not set")) +
                           "); Vellumark runs in an X11 session");
    }
    return {};
}

Result<std::vector<Monitor>> X11Desktop::outputs()
{
    auto monitors = TRY(list_monitors(display()));
    GdkWindow* root = gdk_get_default_root_window();
    int scale = root ? gdk_window_get_scale_factor(root) : 1;
    for (auto& monitor : monitors)
        monitor.scale = scale;
    return monitors;
}

void X11Desktop::pointer_position(PointerReply reply)
{
    reply(x11::pointer_position(display()));
}

void X11Desktop::read_output(const Monitor& monitor, PictureReply reply)
{
    answer(grab_rect(display(), monitor.rect), reply);
}

std::vector<Rect> X11Desktop::windows(const Monitor&)
{
    // The caller keeps those on the monitor: a window may reach onto it from another.
    return stacked_windows(display());
}

bool X11Desktop::warp_pointer(int32_t x, int32_t y)
{
    Display* dpy = display();
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
    XFlush(dpy);
    return true;
}

void X11Desktop::prepare_freeze()
{
    FreezeFrame::park_ahead(display());
}

Result<std::unique_ptr<FreezeSurface>> X11Desktop::freeze(const Monitor& monitor)
{
    // The outline of the selection is as wide as the page draws it, in device pixels.
    auto frame = TRY(FreezeFrame::show(display(), monitor.rect, int(monitor.scale)));
    return std::unique_ptr<FreezeSurface>(std::make_unique<FrozenMonitor>(std::move(frame)));
}

Result<std::unique_ptr<GlobalKey>> X11Desktop::grab_key(const Hotkey& hotkey, std::function<void()> pressed)
{
    return std::unique_ptr<GlobalKey>(TRY(HotkeyService::start(display(), hotkey, std::move(pressed))));
}

Result<std::unique_ptr<ClipboardOwner>> X11Desktop::own_clipboard()
{
    return std::unique_ptr<ClipboardOwner>(TRY(gtk::Clipboard::open()));
}

} // namespace vm::x11
