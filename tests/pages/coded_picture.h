#pragma once

// A picture whose every pixel tells where it came from, for checking that what a page
// shows or crops is the picture's own pixels from the right place, unscaled.

#include "page_test.h"

#include <string>

namespace vm::test {

// A colour that differs for every pixel of pictures up to 4096 × 4096, so that a crop
// taken from the wrong place, or scaled, cannot match by chance.
inline uint32_t coded(uint32_t x, uint32_t y)
{
    return (x & 0xff) << 24 | (y & 0xff) << 16 | ((x >> 8) | (y >> 8) << 4) << 8 | 0xff;
}

// Counts the pixels of `crop` that differ from the coded picture's region at (x0, y0).
inline testing::AssertionResult is_region_of_coded(const codec::RgbaImage& crop, uint32_t x0, uint32_t y0)
{
    size_t wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < crop.height; ++y) {
        for (uint32_t x = 0; x < crop.width; ++x) {
            if (pixel_at(crop, x, y) != coded(x0 + x, y0 + y) && wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    if (wrong == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << wrong << " pixels differ from the source, the first at " << first;
}

} // namespace vm::test
