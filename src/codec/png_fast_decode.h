#pragma once

#include "codec/png_decode.h"

#include <functional>
#include <optional>

namespace vm::codec {

// Decodes the PNGs that browsers write when a canvas is exported: 8-bit RGB or RGBA, not
// interlaced, any row filters, the compressed data in one or many IDAT chunks, ancillary
// chunks skipped. Gives nothing for any other kind of PNG and for any file it finds fault
// with (a checksum, a chunk, the compressed stream or its length), so that the general
// decoder can decide on it and give its own error text. The caller has already checked
// that the picture fits within `max_decoded_bytes`.
std::optional<RgbaImage> png_decode_fast(std::span<const uint8_t> png);

// The same, a row at a time: `row(y, rgba)` gets each row, top first, valid during the
// call. False where the whole picture would be nothing; some rows may have gone by then.
bool png_decode_fast_rows(std::span<const uint8_t> png,
                          const std::function<void(uint32_t, const uint8_t*)>& row);

} // namespace vm::codec
