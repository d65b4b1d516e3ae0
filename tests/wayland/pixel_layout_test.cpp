/*
 * Checks how a captured buffer becomes packed RGBA bytes the way the user sees them. The tests
 * write pixels as 32-bit words, lay them out with buffer_of and run convert_to_rgba through
 * convert. They then compare the bytes themselves, or a string of letters carried in the red
 * channel, which makes a wrong turn easy to read. The words are copied in the host's byte order,
 * so the expected values hold on a little-endian host.
 */
#include "platform/wayland/pixel_layout.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vm::wayland;

namespace {

// Compositor memory: rows of little-endian words, `stride` bytes apart; padding bytes are
// 0xee so that reading them shows.
std::vector<uint8_t> buffer_of(const std::vector<std::vector<uint32_t>>& rows, uint32_t stride)
{
    // Each row takes a full stride, the last one included. A row must fit in it, four bytes a
    // pixel, or the copy below would run into the next row or past the end.
    std::vector<uint8_t> bytes(rows.size() * stride, 0xee);
    for (size_t y = 0; y < rows.size(); ++y)
        std::memcpy(bytes.data() + y * stride, rows[y].data(), rows[y].size() * 4);
    return bytes;
}

// The result is sized by the sides as shown, which a quarter turn swaps against the buffer's, and
// has no padding. It starts as zeros, so a pixel left unwritten shows as alpha 0 instead of 255.
std::vector<uint8_t> convert(const std::vector<uint8_t>& bytes, const SourceLayout& layout)
{
    std::vector<uint8_t> rgba(size_t(layout.shown_width()) * layout.shown_height() * 4, 0);
    convert_to_rgba(bytes.data(), layout, rgba.data());
    return rgba;
}

// One letter per pixel, from the red channel, row by row with '/' between rows.
std::string letters(const std::vector<uint8_t>& rgba, uint32_t width)
{
    std::string text;
    // The slash goes in before the first pixel of each row but the top one: at width 3, pixel 3
    // opens the second row, as in "abc/def".
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
        if (i > 0 && i % width == 0)
            text += '/';
        text += char(rgba[i * 4]);
    }
    return text;
}

// Puts the letter in bits 16 to 23, the red of Xrgb8888, and leaves the rest 0: 'a' is 0x61 and
// gives 0x00610000.
constexpr uint32_t xrgb(char letter)
{
    return uint32_t(uint8_t(letter)) << 16;
}

} // namespace

TEST(PixelLayout, EachFormatGivesRedGreenBlueAndOpaqueAlpha)
{
    struct Case {
        ShmFormat format;
        uint32_t word;
        uint8_t r, g, b;
    };
    // The alpha bits differ between rows (0x40, 0x80, 3 of 3), yet 255 is expected each time. In
    // the last row 1020 × 255 / 1023 is 254.25 and gives 254, while 4 gives 0.997 and so 1, which
    // cutting off the fraction would turn into 0.
    Case const cases[] = {
        {ShmFormat::Xrgb8888, 0x00112233, 0x11, 0x22, 0x33},
        {ShmFormat::Argb8888, 0x40112233, 0x11, 0x22, 0x33},
        {ShmFormat::Xbgr8888, 0x00112233, 0x33, 0x22, 0x11},
        {ShmFormat::Abgr8888, 0x80112233, 0x33, 0x22, 0x11},
        // 10-bit channels scale to 8 bits rounded: 1023 → 255, 512 → 128, 2 → 0.
        {ShmFormat::Xrgb2101010, 1023u << 20 | 512u << 10 | 2u, 255, 128, 0},
        {ShmFormat::Argb2101010, 3u << 30 | 2u << 20 | 1023u << 10 | 512u, 0, 255, 128},
        {ShmFormat::Xbgr2101010, 1023u << 20 | 512u << 10 | 2u, 0, 128, 255},
        {ShmFormat::Abgr2101010, 3u << 30 | 4u << 20 | 1020u << 10 | 1023u, 255, 254, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << uint32_t(c.format));
        EXPECT_TRUE(shm_format_from(uint32_t(c.format)).has_value());
        SourceLayout layout{c.format, 1, 1, 4, false, Transform::Normal};
        auto const rgba = convert(buffer_of({{c.word}}, 4), layout);
        EXPECT_EQ(rgba, (std::vector<uint8_t>{c.r, c.g, c.b, 255}));
    }
    // RGB565 and a made-up code are not read.
    EXPECT_FALSE(shm_format_from(0x36314752).has_value());
    EXPECT_FALSE(shm_format_from(7).has_value());
}

// The user sees
//     a b c
//     d e f
// and the compositor's buffer holds that turned by the output's transform.
TEST(PixelLayout, EveryTransformIsTurnedBackToWhatTheUserSees)
{
    // The buffer's rows are written top first. The quarter turns hold three rows of two pixels.
    struct Case {
        Transform transform;
        std::vector<std::vector<char>> buffer;
    };
    Case const cases[] = {
        {Transform::Normal, {{'a', 'b', 'c'}, {'d', 'e', 'f'}}},
        {Transform::Rotate90, {{'c', 'f'}, {'b', 'e'}, {'a', 'd'}}},
        {Transform::Rotate180, {{'f', 'e', 'd'}, {'c', 'b', 'a'}}},
        {Transform::Rotate270, {{'d', 'a'}, {'e', 'b'}, {'f', 'c'}}},
        {Transform::Flipped, {{'c', 'b', 'a'}, {'f', 'e', 'd'}}},
        {Transform::Flipped90, {{'a', 'd'}, {'b', 'e'}, {'c', 'f'}}},
        {Transform::Flipped180, {{'d', 'e', 'f'}, {'a', 'b', 'c'}}},
        {Transform::Flipped270, {{'f', 'c'}, {'e', 'b'}, {'d', 'a'}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "transform " << uint32_t(c.transform));
        for (bool const y_invert : {false, true}) {
            SCOPED_TRACE(y_invert ? "rows bottom first" : "rows top first");
            std::vector<std::vector<uint32_t>> rows;
            for (auto const& row : c.buffer) {
                rows.emplace_back();
                for (char letter : row)
                    rows.back().push_back(xrgb(letter));
            }
            // Reversing the rows while the layout says so must cancel out, so the expected letters
            // stay the same for both values of y_invert.
            if (y_invert)
                std::reverse(rows.begin(), rows.end());
            uint32_t const width = uint32_t(rows[0].size());
            uint32_t const height = uint32_t(rows.size());
            // A stride wider than the row, as compositors may choose.
            SourceLayout layout{ShmFormat::Xrgb8888, width, height, width * 4 + 8, y_invert, c.transform};
            // These are the sides after turning back: a Rotate90 buffer is 2 wide and 3 high but
            // shows 3 by 2.
            EXPECT_EQ(layout.shown_width(), 3u);
            EXPECT_EQ(layout.shown_height(), 2u);
            EXPECT_EQ(letters(convert(buffer_of(rows, layout.stride), layout), 3), "abc/def");
        }
    }
}

// A surface shows the buffer as it is under its buffer transform: one whose rows are bottom
// first must be shown as the same picture as the upright buffer under its own transform.
TEST(PixelLayout, BufferTransformShowsRowsBottomFirstTheRightWayUp)
{
    std::vector<std::vector<uint32_t>> rows = {{xrgb('a'), xrgb('b'), xrgb('c')},
                                               {xrgb('d'), xrgb('e'), xrgb('f')}};
    // The cast counts on the eight transforms being numbered 0 to 7.
    for (uint32_t t = 0; t < 8; ++t) {
        SCOPED_TRACE(testing::Message() << "transform " << t);
        SourceLayout inverted{ShmFormat::Xrgb8888, 3, 2, 12, true, Transform(t)};
        SourceLayout upright = inverted;
        upright.y_invert = false;
        // Rows that are top first need no correction, so the transform comes back unchanged. This
        // must be asked before the next line overwrites it.
        EXPECT_EQ(upright.buffer_transform(), Transform(t));
        // For Normal with rows bottom first, "abc/def" in memory shows as "def/abc". Flipped180
        // gives the same picture from an upright buffer, so that is what buffer_transform has to
        // answer.
        upright.transform = inverted.buffer_transform();
        auto const bytes = buffer_of(rows, 12);
        EXPECT_EQ(letters(convert(bytes, upright), upright.shown_width()),
                  letters(convert(bytes, inverted), inverted.shown_width()));
    }
}

TEST(PixelLayout, InPlaceConversionMatchesACopy)
{
    // Odd and even heights: the middle row of an odd one stays where it is.
    for (uint32_t height : {1u, 2u, 5u, 6u}) {
        for (bool const y_invert : {false, true}) {
            SCOPED_TRACE(testing::Message() << height << " rows" << (y_invert ? ", bottom first" : ""));
            uint32_t const width = 3;
            std::vector<std::vector<uint32_t>> rows(height);
            // Red is y * 16 + x, at most 82 for six rows, so it fits its byte and differs for
            // every pixel. A row or pixel put in the wrong place therefore shows.
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x)
                    rows[y].push_back(0xff000000u | (y * 16 + x) << 16 | x << 8 | y);
            }
            SourceLayout layout{ShmFormat::Argb8888, width, height, width * 4, y_invert, Transform::Normal};
            ASSERT_TRUE(layout.converts_in_place());
            auto const copy = convert(buffer_of(rows, layout.stride), layout);
            auto in_place = buffer_of(rows, layout.stride);
            // Source and destination are the same memory here, so a word overwritten before it was
            // read would make the result differ from the copy.
            convert_to_rgba(in_place.data(), layout, in_place.data());
            EXPECT_EQ(in_place, copy);
            // Also checks the copy itself, since both conversions could be wrong alike. With five
            // rows bottom first, row 4 is shown first and its red is 64.
            uint32_t const top = y_invert ? height - 1 : 0;
            EXPECT_EQ(copy[0], top * 16) << "the first row shown";
        }
    }
    // A stride of 16 leaves four bytes of padding after three pixels, which the packed result has
    // no room for. A quarter turn changes the length of the rows.
    EXPECT_FALSE((SourceLayout{ShmFormat::Xrgb8888, 3, 2, 16, false, Transform::Normal}.converts_in_place()));
    EXPECT_FALSE(
        (SourceLayout{ShmFormat::Xrgb8888, 3, 2, 12, false, Transform::Rotate90}.converts_in_place()));
}
