#pragma once

#include "base/result.h"

#include <cstdint>
#include <vector>

namespace vm::codec {

struct PngEncodeOptions {
    // How many threads compress the rows: 0 chooses from the picture's size and the
    // machine, 1 keeps the work on the calling thread.
    unsigned threads = 0;
};

// Encodes 8-bit RGBA pixels (rows top first, stride width × 4, straight alpha) as a
// complete PNG: IHDR (8-bit RGBA, not interlaced), one IDAT and IEND, no other chunks.
// The compressor runs at its fastest level, and each row gets the filter that suits it.
// The pixels are read in place. An empty picture, one too large for a PNG and running
// out of memory on either thread are errors; nothing is thrown.
Result<std::vector<uint8_t>> png_encode_rgba(const uint8_t* rgba, uint32_t width, uint32_t height,
                                             PngEncodeOptions options = {});

} // namespace vm::codec
