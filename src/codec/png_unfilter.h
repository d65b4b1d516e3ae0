#pragma once

// Undoing the PNG row filters for 8-bit pictures of three or four bytes a pixel.

#include <cstddef>
#include <cstdint>

namespace vm::codec {

// Reverses filter `type` (0 to 4) on one row of `row_bytes` bytes, writing the pixels to
// `out`. `above` is the row above, already unfiltered (a row of zeros for the top row).
// `out` may be `in` itself, but must not overlap it otherwise. Each of `in`, `above` and
// `out` may be read up to one byte past the row's end. Returns false for an unknown type.
bool unfilter_row(uint8_t type, const uint8_t* in, const uint8_t* above, uint8_t* out, size_t row_bytes,
                  size_t bytes_per_pixel);

} // namespace vm::codec
