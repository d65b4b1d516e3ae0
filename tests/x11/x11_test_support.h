#pragma once

// Helpers for the tests that talk to an X server. Include it before any X11 header:
// Xlib's macros (None, Bool, Status) break GoogleTest's headers if they come first.

// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include "../support/root_picture.h"
#include "base/geometry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace vm {

inline void PrintTo(const Rect& rect, std::ostream* out)
{
    *out << rect.width << "x" << rect.height << (rect.x < 0 ? "" : "+") << rect.x << (rect.y < 0 ? "" : "+")
         << rect.y;
}

} // namespace vm

namespace vm::test {

// The root window is painted with a known, tiled pattern whose three colour channels
// differ, so that a grab from the wrong place or in the wrong byte order shows.

// Odd sizes, so that the pattern at one monitor's origin differs from another's.
constexpr int pattern_width = 251;
constexpr int pattern_height = 127;

struct Rgb {
    uint8_t r, g, b;
};

// The colour at a root window position.
inline Rgb pattern_at(int x, int y)
{
    int const px = x % pattern_width;
    int const py = y % pattern_height;
    return {static_cast<uint8_t>(px), static_cast<uint8_t>(py * 2), static_cast<uint8_t>((px + py) | 1)};
}

inline void paint_root_pattern(Display* display)
{
    std::vector<uint8_t> tile(size_t(pattern_width) * pattern_height * 4);
    for (int y = 0; y < pattern_height; ++y) {
        for (int x = 0; x < pattern_width; ++x) {
            auto const c = pattern_at(x, y);
            uint8_t* p = tile.data() + (size_t(y) * pattern_width + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    }
    // The background repeats the tile over the whole root window.
    show_on_root(display, tile.data(), pattern_width, pattern_height);
}

// The first pixel of a picture (RGBA, rows packed) that differs from the pattern at the
// picture's place on the root window, as a text; empty when all match.
inline std::string first_mismatch(const uint8_t* pixels, int left, int top, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = pixels + (size_t(y) * width + x) * 4;
            auto const want = pattern_at(left + x, top + y);
            if (p[0] != want.r || p[1] != want.g || p[2] != want.b || p[3] != 255) {
                char text[160];
                std::snprintf(text, sizeof text, "pixel (%d, %d): got %d,%d,%d,%d, want %d,%d,%d,255", x, y,
                              p[0], p[1], p[2], p[3], want.r, want.g, want.b);
                return text;
            }
        }
    }
    return {};
}

} // namespace vm::test
