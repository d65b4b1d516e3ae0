#include "codec/pixel_order.h"

#include <bit>
#include <cstring>

namespace vm::codec {

namespace {

// Four pixels as one vector of 32-bit words. GCC's vector extensions keep the loop in
// vector registers on any target without the optimiser having to discover it.
using PixelWords = uint32_t __attribute__((vector_size(16)));

void swap_bytes(uint8_t* p, size_t pixel_count)
{
    for (size_t i = 0; i < pixel_count; ++i, p += 4) {
        uint8_t blue = p[0];
        p[0] = p[2];
        p[2] = blue;
        p[3] = 255;
    }
}

void swap_bytes_copy(const uint8_t* src, uint8_t* dst, size_t pixel_count)
{
    for (size_t i = 0; i < pixel_count; ++i, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = src[3];
    }
}

} // namespace

void bgrx_to_rgba_in_place(uint8_t* pixels, size_t pixel_count)
{
    if constexpr (std::endian::native != std::endian::little) {
        swap_bytes(pixels, pixel_count);
        return;
    }
    // Little-endian, a pixel word reads 0xXXRRGGBB and must become 0xFFBBGGRR.
    size_t vector_pixels = pixel_count & ~size_t(3);
    for (size_t i = 0; i < vector_pixels; i += 4) {
        PixelWords p;
        std::memcpy(&p, pixels + 4 * i, sizeof p);
        p = 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
        std::memcpy(pixels + 4 * i, &p, sizeof p);
    }
    swap_bytes(pixels + 4 * vector_pixels, pixel_count - vector_pixels);
}

void rgba_to_bgra(const uint8_t* src, uint8_t* dst, size_t pixel_count)
{
    if constexpr (std::endian::native != std::endian::little) {
        swap_bytes_copy(src, dst, pixel_count);
        return;
    }
    // 0xAABBGGRR becomes 0xAARRGGBB.
    size_t vector_pixels = pixel_count & ~size_t(3);
    for (size_t i = 0; i < vector_pixels; i += 4) {
        PixelWords p;
        std::memcpy(&p, src + 4 * i, sizeof p);
        p = (p & 0xFF00FF00u) | (p & 0xFF) << 16 | (p >> 16 & 0xFF);
        std::memcpy(dst + 4 * i, &p, sizeof p);
    }
    swap_bytes_copy(src + 4 * vector_pixels, dst + 4 * vector_pixels, pixel_count - vector_pixels);
}

} // namespace vm::codec
