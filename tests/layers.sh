#!/bin/sh
# The layers, as the includes show them: the capture and the application reach the window
# system only through platform/desktop.h, the platform code uses nothing of the shell
# above it, the display-free core includes no toolkit or window system, and the command
# itself (main.cpp, remote/) nothing but GIO.
cd "$(dirname "$0")/../src" || exit 2
status=0
breaks() {
    echo "$1:" >&2
    echo "$2" >&2
    status=1
}
found=$(grep -rnE '#include [<"](platform/(x11|wayland)/|X11/|gdk/gdkx|gdk/gdkwayland|wayland-)' capture app)
[ -z "$found" ] || breaks "capture/ and app/ name a window system" "$found"
found=$(grep -rnE '#include "shell/' platform)
[ -z "$found" ] || breaks "platform/ includes the shell" "$found"
found=$(grep -rnE '#include [<"](gtk/|gdk/|X11/|wayland-|webkit|platform/|shell/[a-z_]+\.h)' base codec capture/core)
[ -z "$found" ] || breaks "the display-free core includes a toolkit, a window system or a layer above it" "$found"
found=$(grep -rnE '#include [<"](gtk/|gdk/|X11/|wayland-|webkit|platform/|shell/|app/|capture/)' remote main.cpp)
[ -z "$found" ] || breaks "the command's own call to the running instance loads more than GIO" "$found"
exit $status
