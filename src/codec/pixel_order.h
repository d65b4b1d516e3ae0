#pragma once

#include <cstddef>
#include <cstdint>

namespace vm::codec {

// Turns pixels stored blue, green, red, unused into red, green, blue, alpha with the
// alpha opaque, in place. The X server's 32-bit visuals deliver the former.
void bgrx_to_rgba_in_place(uint8_t* pixels, size_t pixel_count);

// Copies pixels from red, green, blue, alpha order into blue, green, red, alpha order
// (the bitmap order); the alpha is kept. The ranges must not overlap.
void rgba_to_bgra(const uint8_t* src, uint8_t* dst, size_t pixel_count);

} // namespace vm::codec
