#pragma once

// The 32-bit BMP file ("image/bmp") that carries a device-independent bitmap with a
// BITMAPV5HEADER, the same block the Windows clipboard knows as CF_DIBV5.

#include "base/result.h"
#include "codec/png_decode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm::codec {

constexpr size_t bitmap_v5_header_size = 124;
constexpr size_t bitmap_file_header_size = 14;

// The file's size for a picture of this size. The format keeps sizes in 32 bits and the
// height as a positive signed number: a picture beyond either is refused.
Result<size_t> bmp_file_size(uint32_t width, uint32_t height);

// The 14-byte BITMAPFILEHEADER ("BM", file size, pixel offset 138), then the
// BITMAPV5HEADER and the pixels: rows bottom first (positive height), each pixel blue,
// green, red, alpha with the alpha straight, no row padding. 138 + 4 × w × h bytes.
Result<std::vector<uint8_t>> bmp_file_from_rgba(const RgbaImage& image);

} // namespace vm::codec
