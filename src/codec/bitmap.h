#pragma once

// 32-bit device-independent bitmaps: the Windows clipboard's CF_DIBV5 block and the BMP
// file ("image/bmp") that carries the same block.

#include "codec/png_decode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm::codec {

constexpr size_t bitmap_v5_header_size = 124;
constexpr size_t bitmap_file_header_size = 14;

// A BITMAPV5HEADER followed by the pixels: rows bottom first (positive height), each pixel
// blue, green, red, alpha with the alpha straight, no row padding. 124 + 4 × w × h bytes.
std::vector<uint8_t> dibv5_from_rgba(const RgbaImage& image);

// The 14-byte BITMAPFILEHEADER ("BM", file size, pixel offset 138), then the block above.
std::vector<uint8_t> bmp_file_from_rgba(const RgbaImage& image);

} // namespace vm::codec
