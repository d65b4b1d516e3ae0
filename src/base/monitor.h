#pragma once

// A monitor of the desktop, as the platform lists them, and the lookup of the one that
// holds a point.

#include "base/geometry.h"

#include <span>
#include <string>

namespace vm {

// An output of the window system.
struct Monitor {
    // Where it lies on the desktop, in desktop pixels: device pixels on X11. On Wayland,
    // where the compositor lays outputs out in logical pixels, an output lies at its logical
    // position times the largest scale of all outputs, as large as its device pixels: no
    // two overlap, whatever the mix of scales, everything above the platform counts device
    // pixels there too, as on X11 with GDK_SCALE=2, and a point belongs to the output
    // whose rectangle contains it.
    Rect rect;
    bool primary = false;
    // The window system's name for it ("DP-1"), by which its side finds it again.
    std::string name;
    // Device pixels per logical pixel, as pages shown on it see devicePixelRatio.
    double scale = 1;
};

// The first monitor whose rectangle contains the point, none if there is none: there is no
// nearest-monitor fallback.
inline const Monitor* monitor_at(std::span<const Monitor> monitors, int32_t x, int32_t y)
{
    for (const auto& monitor : monitors) {
        if (monitor.rect.contains(x, y))
            return &monitor;
    }
    return nullptr;
}

} // namespace vm
