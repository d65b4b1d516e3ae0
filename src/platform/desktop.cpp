#include "platform/desktop.h"

#include "platform/x11/x11_desktop.h"

namespace vm {

std::shared_ptr<Desktop> open_desktop()
{
    // The Wayland side is chosen here, once it exists, where WAYLAND_DISPLAY is set and
    // XDG_SESSION_TYPE is "wayland". Until then every session goes to X11: through
    // XWayland where there is one, and where there is no X display at all the start stops
    // with the one line that open_display() gives.
    return std::make_shared<x11::X11Desktop>();
}

} // namespace vm
