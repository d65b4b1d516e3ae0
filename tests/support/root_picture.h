#pragma once

// Shows a picture as the root window's background, as a desktop wallpaper would be, so
// that a test or a benchmark knows exactly what the screen shows.

#include <X11/Xlib.h>
#include <cstdint>

namespace vm::test {

// 8-bit RGBA pixels, top row first, from the screen's top-left corner; the alpha is
// ignored. A picture smaller than the screen repeats as a tile. Returns once the server
// has painted the root window.
void show_on_root(Display* display, const uint8_t* rgba, uint32_t width, uint32_t height);

} // namespace vm::test
