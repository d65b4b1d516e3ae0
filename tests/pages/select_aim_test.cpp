// Aiming on the selection page: the loupe, the selection's size, the arrow keys and the
// window taken whole.

#include "coded_picture.h"

#include <cmath>
#include <cstdio>

using namespace vm;
using namespace vm::test;

namespace {

// What the loupe shows where the picture ends (0xRRGGBBAA).
constexpr uint32_t outside_picture = 0x141416ffu;

std::string hex(uint32_t rgba)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", rgba >> 8);
    return text;
}

class AimTest : public PageTest {
  protected:
    // The page at width × height page pixels over a coded picture `scale` times as large.
    void open_over_coded(int width, int height, double scale)
    {
        auto const picture_width = uint32_t(std::lround(width * scale));
        auto const picture_height = uint32_t(std::lround(height * scale));
        shot = make_picture(picture_width, picture_height, coded);
        open("select.html", width, height);
        wait_for("shot.complete && shot.naturalWidth === " + std::to_string(picture_width));
        settle();
    }

    // The element's box in page pixels: [left, top, right, bottom].
    std::vector<double> box(const std::string& id)
    {
        auto value =
            json::parse(js("const r = document.getElementById('" + id +
                           "').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];"));
        std::vector<double> edges;
        for (auto& edge : value.value().as_array())
            edges.push_back(edge.as_number());
        return edges;
    }

    // The colour at the middle of each of the loupe's 15 × 15 cells, row by row.
    std::vector<uint32_t> lens_cells()
    {
        auto value = json::parse(
            js("const side = lens.width, cell = side / 15;"
               "const d = lens.getContext('2d').getImageData(0, 0, side, side).data;"
               "const cells = [];"
               "for (let r = 0; r < 15; r++) for (let c = 0; c < 15; c++) {"
               "  const i = ((r * cell + cell / 2) * side + c * cell + cell / 2) * 4;"
               "  cells.push(((d[i] << 24) | (d[i + 1] << 16) | (d[i + 2] << 8) | d[i + 3]) >>> 0);"
               "}"
               "return cells;"));
        std::vector<uint32_t> cells;
        for (auto& cell : value.value().as_array())
            cells.push_back(uint32_t(cell.as_number()));
        return cells;
    }

    // Moves the pointer to page (x, y) and checks the loupe: the picture's own pixels around
    // the pointer's, each 8 device-independent pixels wide at the device's pixel ratio, its
    // place and colour below them, all inside the page and off the pointer's pixel.
    void check_loupe(double x, double y, double scale)
    {
        pointer("pointermove", x, y);
        auto const px = int(std::floor(x * scale)), py = int(std::floor(y * scale));
        wait_for("where.textContent === '" + std::to_string(px) + ", " + std::to_string(py) + "'");
        EXPECT_EQ(js("return colour.textContent;"), "\"" + hex(coded(px, py)) + "\"");
        EXPECT_EQ(
            js("return lens.width === 120 * devicePixelRatio && lens.getBoundingClientRect().width === 120;"),
            "true");

        auto const width = int(std::lround(js_number("innerWidth") * scale));
        auto const height = int(std::lround(js_number("innerHeight") * scale));
        auto cells = lens_cells();
        ASSERT_EQ(cells.size(), 225u);
        int wrong = 0;
        for (int r = 0; r < 15; ++r) {
            for (int c = 0; c < 15; ++c) {
                int const sx = px - 7 + c, sy = py - 7 + r;
                bool const inside = sx >= 0 && sy >= 0 && sx < width && sy < height;
                uint32_t const expected = inside ? coded(sx, sy) : outside_picture;
                if (cells[r * 15 + c] != expected && wrong++ < 3)
                    ADD_FAILURE() << "cell (" << c << ", " << r << ") shows " << hex(cells[r * 15 + c])
                                  << " for the picture's " << hex(expected);
            }
        }

        auto loupe = box("loupe");
        EXPECT_GE(loupe[0], 0);
        EXPECT_GE(loupe[1], 0);
        EXPECT_LE(loupe[2], js_number("innerWidth"));
        EXPECT_LE(loupe[3], js_number("innerHeight"));
        // The pointer's pixel, in page pixels.
        double const left = px / scale, top = py / scale, right = (px + 1) / scale, bottom = (py + 1) / scale;
        bool const apart = loupe[2] <= left || loupe[0] >= right || loupe[3] <= top || loupe[1] >= bottom;
        EXPECT_TRUE(apart) << "the loupe covers the pointer's pixel";
    }

    double js_number(const std::string& expression) { return std::stod(js("return " + expression + ";")); }

    void loupe_cases(double scale)
    {
        struct Case {
            const char* name;
            double x, y;
        };
        const Case cases[] = {
            {"in the middle", 200, 150},      {"at the left edge", 0, 150},
            {"at the right edge", 399, 150},  {"at the top edge", 200, 0},
            {"at the bottom edge", 200, 299}, {"in the bottom right corner", 399, 299},
            {"near the top left", 3, 2},
        };
        open_over_coded(400, 300, scale);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            check_loupe(c.x, c.y, scale);
        }
    }
};

TEST_F(AimTest, TheLoupeShowsThePicturesPixelsAroundThePointer)
{
    loupe_cases(1);
}

TEST_F(AimTest, TheLoupeShowsThePicturesPixelsAroundThePointerScale2)
{
    // Two picture pixels per page pixel, and the loupe drawn at two device pixels per page pixel.
    loupe_cases(2);
}

TEST_F(AimTest, TheSizeReadsPicturePixelsAndStaysOnScreen)
{
    struct Case {
        const char* name;
        double x0, y0, x1, y1;
        const char* text;
    };
    // 1.5 picture pixels per page pixel: 101 page pixels are 151.5 picture pixels, cropped as 152.
    const Case cases[] = {
        {"in the middle", 20, 40, 121, 80, "152 x 60"},
        {"along the top edge", 50, 0, 150, 100, "150 x 150"},
        {"over the whole height", 300, 0, 399, 300, "149 x 450"},
        {"dragged up to the left corner", 100, 100, 0, 0, "150 x 150"},
    };
    open_over_coded(400, 300, 1.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        pointer("pointerdown", c.x0, c.y0);
        pointer("pointermove", c.x1, c.y1);
        EXPECT_EQ(js("return size.textContent;"), std::string("\"") + c.text + "\"");
        auto label = box("size");
        EXPECT_GE(label[0], 0);
        EXPECT_GE(label[1], 0);
        EXPECT_LE(label[2], 400);
        EXPECT_LE(label[3], 300);
        pointer("pointerup", c.x1, c.y1);
        EXPECT_EQ(js("return getComputedStyle(size).display;"), "\"none\"") << "the size goes with the drag";
        settle();
        auto opened = calls_of("open_card");
        ASSERT_EQ(opened.size(), 1u);
        auto crop = decode(opened[0].arg("png").as_string());
        EXPECT_EQ(std::to_string(crop.width) + " x " + std::to_string(crop.height), c.text);
    }
}

TEST_F(AimTest, ArrowKeysMoveThePointerByOnePicturePixelAndShiftByTen)
{
    struct Case {
        const char* key;
        bool shift;
        double x, y; // where the pointer was, page pixels
        int to_x, to_y;
    };
    // 1.5 picture pixels per page pixel: page (100, 80) is picture pixel (150, 120).
    const Case cases[] = {
        {"ArrowRight", false, 100, 80, 151, 120}, {"ArrowLeft", false, 100, 80, 149, 120},
        {"ArrowDown", false, 100, 80, 150, 121},  {"ArrowUp", false, 100, 80, 150, 119},
        {"ArrowRight", true, 100, 80, 160, 120},  {"ArrowUp", true, 100, 80, 150, 110},
        {"ArrowLeft", false, 0, 0, 0, 0},         {"ArrowDown", true, 399, 295, 598, 450},
    };
    open_over_coded(400, 300, 1.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shift ? "Shift+" : "") + c.key + " from " + std::to_string(c.x));
        calls.clear();
        // Away first: a move to where the last key put the pointer is that key's own.
        pointer("pointermove", 300, 250);
        pointer("pointermove", c.x, c.y);
        key(c.key, false, c.shift);
        settle();
        auto warped = calls_of("warp_pointer");
        ASSERT_EQ(warped.size(), 1u);
        EXPECT_EQ(warped[0].arg("x").as_number(), c.to_x);
        EXPECT_EQ(warped[0].arg("y").as_number(), c.to_y);
        // The loupe shows the pixel there; a position on the picture's far edge shows its last pixel.
        wait_for("where.textContent === '" + std::to_string(std::min(c.to_x, 599)) + ", " +
                 std::to_string(std::min(c.to_y, 449)) + "'");
    }
}

TEST_F(AimTest, ADragFollowsTheArrowKeysToThePixel)
{
    open_over_coded(400, 300, 1.5);
    // Picture pixels (150, 120) to (180, 150), then one right and ten down.
    pointer("pointerdown", 100, 80);
    pointer("pointermove", 120, 100);
    key("ArrowRight");
    key("ArrowDown", false, true);
    EXPECT_EQ(js("return size.textContent;"), "\"31 x 40\"");
    pointer("pointerup", 120, 100);
    settle();
    auto opened = calls_of("open_card");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NEAR(opened[0].arg("w").as_number(), 31 / 1.5, 1e-9);
    EXPECT_NEAR(opened[0].arg("h").as_number(), 40 / 1.5, 1e-9);
    auto crop = decode(opened[0].arg("png").as_string());
    EXPECT_EQ(crop.width, 31u);
    EXPECT_EQ(crop.height, 40u);
    EXPECT_TRUE(is_region_of_coded(crop, 150, 120));
}

TEST_F(AimTest, WhereThePointerCannotBeMovedThePageShowsItsOwn)
{
    warps = false;
    open_over_coded(400, 300, 1);
    pointer("pointermove", 100, 80);
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('pointer')).display;"), "\"none\"");
    key("ArrowRight", false, true);
    settle();
    wait_for("getComputedStyle(document.documentElement).cursor === 'none'");
    EXPECT_EQ(js("const r = document.getElementById('pointer').getBoundingClientRect();"
                 "return [r.left + r.width / 2, r.top + r.height / 2];"),
              "[110.5,80.5]");
    // The hand's next move puts the page's pointer away again.
    pointer("pointermove", 50, 50);
    EXPECT_EQ(js("return getComputedStyle(document.getElementById('pointer')).display;"), "\"none\"");
    EXPECT_EQ(js("return getComputedStyle(document.documentElement).cursor;"), "\"crosshair\"");
}

TEST_F(AimTest, SpaceOrEnterTakesTheUppermostWindowUnderThePointer)
{
    // Picture pixels at 1.5 per page pixel, bottom to top: the desktop, then two windows
    // that overlap.
    const int desktop[] = {0, 0, 600, 450}, lower[] = {60, 45, 300, 200}, upper[] = {201, 151, 300, 250};
    windows = json::Array{json::Array{0, 0, 600, 450}, json::Array{60, 45, 300, 200},
                          json::Array{201, 151, 300, 250}};
    struct Case {
        const char* name;
        double x, y;
        enum {
            Moved,
            Held,
            AtCapture
        } pointer; // moved there, with a button held, or not moved since the capture
        const char* key;
        const int* taken;
    };
    const Case cases[] = {
        {"on the lower window", 60, 40, Case::Moved, " ", lower},
        {"where both overlap", 150, 120, Case::Moved, "Enter", upper},
        {"beside both", 10, 250, Case::Moved, " ", desktop},
        {"with a button held", 150, 120, Case::Held, " ", nullptr},
        {"where the pointer was at the capture", 150, 120, Case::AtCapture, " ", upper},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        pointer_at_capture =
            c.pointer == Case::AtCapture ? json::Value(json::Array{c.x * 1.5, c.y * 1.5}) : json::Value();
        open_over_coded(400, 300, 1.5);
        wait_for("document.getElementById('hint-window')?.textContent === "
                 "'Space to capture the window under the pointer'");
        if (c.pointer == Case::Held)
            pointer("pointerdown", c.x, c.y);
        if (c.pointer != Case::AtCapture)
            pointer("pointermove", c.x, c.y);
        if (c.taken) {
            // Outlined where it lies on the page.
            auto outline = box("win");
            EXPECT_NEAR(outline[0], c.taken[0] / 1.5, 0.05); // layout rounds to 1/64 page pixel
            EXPECT_NEAR(outline[1], c.taken[1] / 1.5, 0.05); // layout rounds to 1/64 page pixel
            EXPECT_NEAR(outline[2], (c.taken[0] + c.taken[2]) / 1.5,
                        0.05); // layout rounds to 1/64 page pixel
            EXPECT_NEAR(outline[3], (c.taken[1] + c.taken[3]) / 1.5,
                        0.05); // layout rounds to 1/64 page pixel
        } else {
            EXPECT_EQ(js("return getComputedStyle(win).display;"), "\"none\"");
        }
        key(c.key);
        settle();
        auto opened = calls_of("open_card");
        ASSERT_EQ(opened.size(), c.taken ? 1u : 0u);
        if (!c.taken)
            continue;
        EXPECT_NEAR(opened[0].arg("w").as_number(), c.taken[2] / 1.5, 1e-9);
        EXPECT_NEAR(opened[0].arg("h").as_number(), c.taken[3] / 1.5, 1e-9);
        auto crop = decode(opened[0].arg("png").as_string());
        EXPECT_EQ(crop.width, uint32_t(c.taken[2]));
        EXPECT_EQ(crop.height, uint32_t(c.taken[3]));
        EXPECT_TRUE(is_region_of_coded(crop, c.taken[0], c.taken[1]));
        EXPECT_EQ(js("return getComputedStyle(loupe).display;"), "\"none\"")
            << "the loupe goes with the card";
    }
}

} // namespace
