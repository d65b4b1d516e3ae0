/*
 * Checks the two conversions between RGBA and the blue-first pixel orders, byte by byte. One works
 * in place and sets alpha to 255, the other writes to a second buffer and keeps alpha.
 */
#include "codec/pixel_order.h"

#include <gtest/gtest.h>
#include <vector>

using namespace vm::codec;

namespace {

// Each step adds 7 modulo 256, so the four bytes of a pixel differ and a swapped channel can't go
// unnoticed: pixel 0 is 1, 8, 15, 22.
std::vector<uint8_t> numbered_pixels(size_t count)
{
    std::vector<uint8_t> pixels(count * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + 1);
    return pixels;
}

} // namespace

// Counts around the vector width cover the whole-vector part and every tail length.
TEST(PixelOrder, BgrxBecomesOpaqueRgbaInPlace)
{
    for (size_t count : {0, 1, 3, 4, 5, 7, 8, 9, 1027}) {
        const auto original = numbered_pixels(count);
        // The conversion overwrites its input, so the original is kept to compare with: 1, 8, 15,
        // 22 has to become 15, 8, 1, 255.
        auto pixels = original;
        bgrx_to_rgba_in_place(pixels.data(), count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* before = &original[i * 4];
            const uint8_t* after = &pixels[i * 4];
            ASSERT_EQ(after[0], before[2]) << count << " pixels, pixel " << i;
            ASSERT_EQ(after[1], before[1]) << count << " pixels, pixel " << i;
            ASSERT_EQ(after[2], before[0]) << count << " pixels, pixel " << i;
            ASSERT_EQ(after[3], 255) << count << " pixels, pixel " << i;
        }
    }
}

TEST(PixelOrder, RgbaCopiesToBgraKeepingAlpha)
{
    for (size_t count : {1, 4, 6, 1027}) {
        const auto rgba = numbered_pixels(count);
        std::vector<uint8_t> bgra(rgba.size());
        rgba_to_bgra(rgba.data(), bgra.data(), count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* s = &rgba[i * 4];
            const uint8_t* d = &bgra[i * 4];
            ASSERT_TRUE(d[0] == s[2] && d[1] == s[1] && d[2] == s[0] && d[3] == s[3])
                << count << " pixels, pixel " << i;
        }
    }
}
