#pragma once

#include <cstdint>

namespace vm {

// A rectangle of physical desktop pixels. Left and top may be negative (a monitor left
// of or above the one at the origin).
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    // The right and bottom edges belong to the next rectangle, not to this one.
    bool contains(int32_t px, int32_t py) const
    {
        int64_t const dx = int64_t(px) - x;
        int64_t const dy = int64_t(py) - y;
        return dx >= 0 && dy >= 0 && dx < int64_t(width) && dy < int64_t(height);
    }

    bool operator==(const Rect&) const = default;
};

} // namespace vm
