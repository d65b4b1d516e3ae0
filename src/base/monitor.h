#pragma once

// A monitor of the desktop, as the platform lists them, and the lookup of the one that
// holds a point.

#include "base/geometry.h"

#include <span>
#include <string>

namespace vm {

struct Monitor {
    Rect rect;
    bool primary = false;
    std::string name;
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
