// One output cut out of GNOME's picture of the whole desktop: where it lies at each mix of
// layouts and scales, and its pixels at its own resolution.

#include "platform/wayland/desktop_crop.h"

#include <gtest/gtest.h>
#include <optional>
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

} // namespace
