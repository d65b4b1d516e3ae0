#pragma once

// The top-level windows as the window manager stacks them, for taking one whole.

#include "base/geometry.h"
#include "platform/x11/xlib_fwd.h"

#include <vector>

namespace vm::x11 {

// The viewable top-level windows but the desktop's background window, bottom to top, in root window
// coordinates, each with the frame the window manager drew around it: the window manager's client list in
// stacking order with each window's frame extents. Without one, the root window's own children in their
// stacking order, which are the frames a reparenting window manager made.
std::vector<Rect> stacked_windows(Display*);

} // namespace vm::x11
