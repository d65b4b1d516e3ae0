#pragma once

// A synthetic desktop screenshot for benchmarks: neither blank nor random, so that
// filters and compressors meet the kind of content a real capture has.

#include <cstdint>
#include <vector>

namespace vm::bench {

struct DesktopPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // 8-bit red, green, blue, alpha (opaque), top row first
};

// The left half looks like a photograph (smooth gradients, mild sensor noise, a few hard
// edges); the right half like an application: flat light background, panels, a title bar
// and lines of dark anti-aliased glyphs. A taskbar runs along the bottom. The same
// arguments always give the same picture.
DesktopPicture make_desktop_picture(uint32_t width, uint32_t height, uint32_t seed = 1);

} // namespace vm::bench
