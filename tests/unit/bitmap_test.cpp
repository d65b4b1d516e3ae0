/*
 * Turns small RGBA pictures into BMP files and compares the bytes with the expected header fields
 * and pixel order. Two tests drop the 14-byte file header and read the rest at offsets counted
 * from the V5 header; a third keeps the whole file to check its sizes and offsets. The size limits
 * are tested from a width and a height alone, so no huge picture is allocated.
 */
#include "codec/bitmap.h"

#include <gtest/gtest.h>

using namespace vm::codec;

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // Each byte is widened before its shift, because an int cannot hold a byte of 0x80 or more
    // shifted by 24. The bytes 0x42, 0x47, 0x52, 0x73 give 0x73524742.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// Two columns, three rows; each pixel's bytes say where it is, and some are transparent
// with a colour that must be kept.
RgbaImage two_by_three()
{
    RgbaImage image{2, 3, {}};
    // Rows are appended from the top one down. The pixel at x = 1, y = 2 becomes 0x21, 0x82, 0xE1
    // with alpha 0.
    for (uint8_t y = 0; y < 3; ++y)
        for (uint8_t x = 0; x < 2; ++x)
            image.pixels.insert(image.pixels.end(), {uint8_t(0x10 * y + x), uint8_t(0x80 + y),
                                                     uint8_t(0xE0 + x), uint8_t(x == 1 ? 0 : 0x7F)});
    return image;
}

// The bitmap block of a BMP file: what follows its 14-byte file header.
std::vector<uint8_t> block_of(const RgbaImage& image)
{
    auto file = bmp_file_from_rgba(image);
    // A fatal ASSERT cannot be used in a function that returns a value. A failure gives an empty
    // block instead, so callers must assert the size before they index it.
    EXPECT_FALSE(file.is_error()) << file.error().text;
    return file.is_error() ? std::vector<uint8_t>()
                           : std::vector<uint8_t>(file.value().begin() + 14, file.value().end());
}

} // namespace

TEST(Bitmap, OnePixelGivesThe128ByteBlockWithTheV5Header)
{
    const auto block = block_of(RgbaImage{1, 1, {0x11, 0x22, 0x33, 0x44}});
    ASSERT_EQ(block.size(), 128u);

    struct Field {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    const Field fields[] = {
        {"bV5Size", 0, 124},
        {"bV5Width", 4, 1},
        {"bV5Height", 8, 1},
        {"bV5Compression (BI_BITFIELDS)", 16, 3},
        {"bV5SizeImage", 20, 4},
        {"bV5XPelsPerMeter", 24, 0},
        {"bV5YPelsPerMeter", 28, 0},
        {"bV5ClrUsed", 32, 0},
        {"bV5ClrImportant", 36, 0},
        {"bV5RedMask", 40, 0x00FF0000},
        {"bV5GreenMask", 44, 0x0000FF00},
        {"bV5BlueMask", 48, 0x000000FF},
        {"bV5AlphaMask", 52, 0xFF000000},
        {"bV5CSType (LCS_sRGB)", 56, 0x73524742},
        {"bV5GammaRed", 96, 0},
        {"bV5GammaGreen", 100, 0},
        {"bV5GammaBlue", 104, 0},
        {"bV5Intent (LCS_GM_IMAGES)", 108, 4},
        {"bV5ProfileData", 112, 0},
        {"bV5ProfileSize", 116, 0},
        {"bV5Reserved", 120, 0},
    };
    for (const Field& f : fields)
        EXPECT_EQ(le32(block, f.offset), f.value) << f.name;
    EXPECT_EQ(le16(block, 12), 1) << "bV5Planes";
    EXPECT_EQ(le16(block, 14), 32) << "bV5BitCount";
    for (size_t at = 60; at < 96; ++at)
        EXPECT_EQ(block[at], 0) << "bV5Endpoints byte " << at;
    // Red 0x11, green 0x22, blue 0x33 and alpha 0x44 read back as the little-endian number
    // 0x44112233, from which the red mask 0x00FF0000 picks 0x11.
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 124, block.end()),
              (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x44}));
}

TEST(Bitmap, RowsGoBottomFirstAsBlueGreenRedStraightAlpha)
{
    const RgbaImage image = two_by_three();
    const auto block = block_of(image);
    ASSERT_EQ(block.size(), 124u + 2 * 3 * 4);
    EXPECT_EQ(le32(block, 4), 2u);
    EXPECT_EQ(le32(block, 8), 3u); // positive height
    EXPECT_EQ(le32(block, 20), 24u);
    for (size_t row = 0; row < 3; ++row) {
        for (size_t x = 0; x < 2; ++x) {
            // Row 0 of the block is compared with row 2 of the picture, whose first pixel starts
            // at byte (2 * 2 + 0) * 4 = 16.
            const uint8_t* src = &image.pixels[((2 - row) * 2 + x) * 4];
            const uint8_t* dst = &block[124 + (row * 2 + x) * 4];
            EXPECT_EQ(dst[0], src[2]) << row << "," << x;
            EXPECT_EQ(dst[1], src[1]) << row << "," << x;
            EXPECT_EQ(dst[2], src[0]) << row << "," << x;
            EXPECT_EQ(dst[3], src[3]) << row << "," << x;
        }
    }
}

TEST(Bitmap, BmpFileHeaderPointsPastTheV5Header)
{
    auto file = bmp_file_from_rgba(two_by_three());
    ASSERT_FALSE(file.is_error()) << file.error().text;
    const auto& bytes = file.value();
    ASSERT_EQ(bytes.size(), 14u + 124 + 2 * 3 * 4);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(le32(bytes, 2), bytes.size());
    EXPECT_EQ(le32(bytes, 6), 0u); // both reserved words
    EXPECT_EQ(le32(bytes, 10), 14u + 124);
    EXPECT_EQ(le32(bytes, 14), 124u) << "the V5 header follows";
}

TEST(Bitmap, SizesTheHeadersCannotHoldAreRefused)
{
    struct Case {
        uint32_t width, height;
        uint64_t size; // 0: refused
    };
    // The limit is on the whole file, headers included: 0x3FFFFFDD pixels take 0xFFFFFF74 bytes,
    // and 138 more give 0xFFFFFFFE, which fits; one more pixel passes 32 bits. The last two cases
    // have no pixels at all, so the file size alone would not refuse them.
    const Case cases[] = {
        {1, 1, 142},
        {3840, 2160, 138 + 3840ull * 2160 * 4},
        // The largest square whose file size fits in 32 bits, and one row more.
        {32767, 32767, 138 + 32767ull * 32767 * 4},
        {32767, 32768, 138 + 32767ull * 32768 * 4},
        {65536, 16384, 0},
        {1, 0x3FFFFFDD, 138 + 0x3FFFFFDDull * 4},
        {1, 0x3FFFFFDE, 0},
        // Width and height are signed 32-bit fields.
        {0x80000000u, 0, 0},
        {0, 0x80000000u, 0},
    };
    for (const Case& c : cases) {
        auto size = bmp_file_size(c.width, c.height);
        if (c.size == 0) {
            ASSERT_TRUE(size.is_error()) << c.width << "x" << c.height;
            EXPECT_EQ(size.error().text, "picture too large for a bitmap: " + std::to_string(c.width) +
                                             " x " + std::to_string(c.height));
        } else {
            ASSERT_FALSE(size.is_error()) << c.width << "x" << c.height << ": " << size.error().text;
            EXPECT_EQ(size.value(), c.size) << c.width << "x" << c.height;
        }
    }
}
