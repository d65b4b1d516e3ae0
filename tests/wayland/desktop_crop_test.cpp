// One output cut out of GNOME's picture of the whole desktop: where it lies at each mix of
// layouts and scales, and its pixels at its own resolution.

#include "codec/png_encode.h"
#include "platform/wayland/desktop_crop.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace vm;
using namespace vm::wayland;

namespace {

struct Case {
    const char* what;
    uint32_t picture_width, picture_height;
    std::vector<Rect> layout; // logical rectangles
    size_t output;            // which one is cut out
    uint32_t physical_width, physical_height;
    std::optional<DesktopCrop> crop; // none: refused
};

const Case cases[] = {
    {"one output",
     1920,
     1080,
     {{0, 0, 1920, 1080}},
     0,
     1920,
     1080,
     DesktopCrop{{0, 0, 1920, 1080}, 1920, 1080}},
    {"the second of two side by side",
     3200,
     1080,
     {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
     1,
     1280,
     1024,
     DesktopCrop{{1920, 0, 1280, 1024}, 1280, 1024}},
    // A logical layout: the picture at the largest scale, the scale-2 output at its own
    // resolution and the scale-1 one at twice its own, which the cut brings back down.
    {"scale 2 beside scale 1, the scale-2 one",
     5120,
     2160,
     {{0, 0, 1920, 1080}, {1920, 0, 640, 512}},
     1,
     1280,
     1024,
     DesktopCrop{{3840, 0, 1280, 1024}, 1280, 1024}},
    {"scale 2 beside scale 1, the scale-1 one",
     5120,
     2160,
     {{0, 0, 1920, 1080}, {1920, 0, 640, 512}},
     0,
     1920,
     1080,
     DesktopCrop{{0, 0, 3840, 2160}, 1920, 1080}},
    {"one output at scale 2",
     3840,
     2160,
     {{0, 0, 1920, 1080}},
     0,
     3840,
     2160,
     DesktopCrop{{0, 0, 3840, 2160}, 3840, 2160}},
    // Outputs left of and above the origin.
    {"an output at negative coordinates",
     3840,
     2160,
     {{-1920, -1080, 1920, 1080}, {0, 0, 1920, 1080}},
     1,
     1920,
     1080,
     DesktopCrop{{1920, 1080, 1920, 1080}, 1920, 1080}},
    // An output added between the layout and the picture.
    {"a picture of another shape",
     1920,
     1080,
     {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
     0,
     1920,
     1080,
     std::nullopt},
    {"an empty picture", 0, 0, {{0, 0, 1920, 1080}}, 0, 1920, 1080, std::nullopt},
};

TEST(DesktopCrop, EachOutputIsFoundAtTheScaleOfThePicture)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto crop = crop_of_output(c.picture_width, c.picture_height, c.layout, c.layout[c.output],
                                   c.physical_width, c.physical_height);
        if (!c.crop) {
            EXPECT_TRUE(crop.is_error());
            continue;
        }
        ASSERT_FALSE(crop.is_error()) << crop.error().text;
        EXPECT_EQ(crop.value(), *c.crop);
    }
}

TEST(DesktopCrop, CutKeepsPixelsAtOneToOneAndAveragesWhereItShrinks)
{
    // A 4 x 2 desktop picture: a 2 x 2 output at scale 1 shown twice as large on the left,
    // beside a 2 x 2 one at its own size on the right.
    std::vector<uint8_t> picture(4 * 2 * 4);
    for (uint32_t i = 0; i < 8; ++i)
        for (int c = 0; c < 4; ++c)
            picture[i * 4 + c] = uint8_t(i * 10 + c);
    auto right = cut_out(picture, 4, 2, DesktopCrop{{2, 0, 2, 2}, 2, 2});
    EXPECT_EQ(right, (std::vector<uint8_t>{20, 21, 22, 23, 30, 31, 32, 33, 60, 61, 62, 63, 70, 71, 72, 73}));
    // The left half brought to 1 x 1: the mean of its four pixels, rounded.
    auto left = cut_out(picture, 4, 2, DesktopCrop{{0, 0, 2, 2}, 1, 1});
    EXPECT_EQ(left, (std::vector<uint8_t>{25, 26, 27, 28}));
    // A cut that reaches outside the picture gives nothing.
    EXPECT_TRUE(cut_out(picture, 4, 2, DesktopCrop{{3, 0, 2, 2}, 2, 2}).empty());
}

TEST(DesktopCrop, PortalPictureGoesStraightIntoTheFrozenScreensLayout)
{
    // A 4 x 2 desktop at scale 2: two outputs of one logical pixel, the left one shown at
    // 1 x 1 (its cut shrinks), the right one at 2 x 2 (its cut is decoded row by row).
    std::vector<uint8_t> picture;
    for (int i = 0; i < 8; ++i)
        picture.insert(picture.end(), {uint8_t(i * 10), uint8_t(i * 10 + 1), uint8_t(i * 10 + 2), 255});
    auto png = codec::png_encode_rgba(picture.data(), 4, 2);
    ASSERT_FALSE(png.is_error()) << png.error().text;
    std::vector<Rect> const layout{{0, 0, 1, 1}, {1, 0, 1, 1}};

    struct Case {
        const char* what;
        size_t output;
        uint32_t physical; // each side
        std::vector<uint8_t> xrgb;
    };
    const Case cases[] = {
        {"unscaled", 1, 2, {22, 21, 20, 255, 32, 31, 30, 255, 62, 61, 60, 255, 72, 71, 70, 255}},
        {"shrunk: the mean of four", 0, 1, {27, 26, 25, 255}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> memory;
        auto cut = cut_output_from_png(png.value(), layout, layout[c.output], c.physical, c.physical, "out",
                                       [&](uint32_t width, uint32_t height) -> Result<uint8_t*> {
                                           EXPECT_EQ(width, c.physical);
                                           EXPECT_EQ(height, c.physical);
                                           memory.assign(size_t(width) * height * 4, 0);
                                           return memory.data();
                                       });
        ASSERT_FALSE(cut.is_error()) << cut.error().text;
        EXPECT_EQ(memory, c.xrgb);
    }

    // Faults say whose they are: the picture's, the layout's, the memory's.
    auto give = [](uint32_t, uint32_t) -> Result<uint8_t*> { return Error::from("no memory for it"); };
    std::vector<uint8_t> const not_png{1, 2, 3};
    auto text_of = [&](std::span<const uint8_t> file, std::vector<Rect> const& shape) {
        auto cut = cut_output_from_png(file, shape, shape[0], 2, 2, "out", give);
        return cut.is_error() ? cut.error().text : std::string("no error");
    };
    EXPECT_TRUE(text_of(not_png, layout).starts_with("the screenshot portal's picture does not decode: "));
    EXPECT_TRUE(
        text_of(png.value(), {{0, 0, 8, 1}}).starts_with("the desktop's picture is 4 x 2, which is not"));
    EXPECT_EQ(text_of(png.value(), {{0, 0, 2, 1}}), "no memory for it");
}

} // namespace
