#include "platform/desktop.h"

#include "platform/wayland/wayland_desktop.h"
#include "platform/x11/x11_desktop.h"

namespace vm {

std::shared_ptr<Desktop> open_desktop()
{
    // A Wayland session gets the Wayland side; every other one X11, a Wayland display
    // beside an X11 session's own too. Where there is no display of the kind chosen the
    // start stops with the one line that open_display() gives.
    if (wayland::is_wayland_session())
        return std::make_shared<wayland::WaylandDesktop>();
    return std::make_shared<x11::X11Desktop>();
}

} // namespace vm
