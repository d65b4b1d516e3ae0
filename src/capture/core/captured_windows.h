#pragma once

// The monitor a capture froze and the top-level windows that were on it at that moment,
// so that the selection page can take a window whole and move the pointer by one pixel of
// the picture. Rectangles are pixels of the captured picture: relative to the monitor's
// top-left corner, where desktop pixels are the picture's own device pixels.

#include "base/geometry.h"
#include "shell/core/json.h"

#include <span>
#include <vector>

namespace vm {

struct CapturedWindows {
    Rect monitor;              // desktop pixels
    std::vector<Rect> windows; // picture pixels, clipped to the monitor, bottom to top
    // Where the pointer was when the capture started, picture pixels.
    double pointer_x = 0;
    double pointer_y = 0;
};

// The windows that show on the monitor, in the order given (bottom to top), each clipped to
// the monitor and moved to its corner. Windows that lie wholly off it are left out.
std::vector<Rect> windows_on(Rect monitor, std::span<const Rect> desktop_windows);

// What the page reads: {"pointer": [x, y], "windows": [[x, y, width, height], ...]}, the
// windows bottom to top.
json::Value windows_json(const CapturedWindows&);

} // namespace vm
