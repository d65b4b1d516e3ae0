// The card page: how the crop is fitted, what each tool paints into the exported
// picture, which presses make strokes and which strokes the eraser and undo take, the
// keyboard, the toolbar, Copy and its notice, and the two themes.

#include "page_test.h"
#include "shell/core/json.h"

#include <cmath>
#include <span>

using namespace vm;
using namespace vm::test;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t ink = 0xff3b5cffu;
// A flat picture colour far from the ink in red, so that ink coverage reads off one channel.
constexpr uint32_t ground = 0x2050a0ffu;

using Picture = std::function<uint32_t(uint32_t, uint32_t)>;

uint32_t flat(uint32_t, uint32_t)
{
    return ground;
}

int channel(uint32_t colour, int i)
{
    return int(colour >> (24 - 8 * i) & 0xff);
}

// How much of a pixel the ink covers, from 0 to 1, given the picture's colour under it:
// anti-aliased edges blend the two. Read on the channel where they differ most.
double ink_cover(uint32_t pixel, uint32_t under)
{
    int best = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::abs(channel(ink, i) - channel(under, i)) >
            std::abs(channel(ink, best) - channel(under, best)))
            best = i;
    }
    double span = channel(ink, best) - channel(under, best);
    return std::clamp((channel(pixel, best) - channel(under, best)) / span, 0.0, 1.0);
}

std::string hex(uint32_t colour)
{
    char text[12];
    std::snprintf(text, sizeof text, "#%08X", colour);
    return text;
}

// True when every channel of the two colours is within `tolerance`.
testing::AssertionResult near_colour(uint32_t actual, uint32_t expected, int tolerance)
{
    for (int i = 0; i < 4; ++i) {
        if (std::abs(channel(actual, i) - channel(expected, i)) > tolerance)
            return testing::AssertionFailure()
                   << hex(actual) << " is not within " << tolerance << " of " << hex(expected);
    }
    return testing::AssertionSuccess();
}

// A line crossing a row or column of the exported picture: its width (the sum of ink
// coverage, which anti-aliasing keeps) and its centre (the coverage-weighted mean).
struct Crossing {
    double width = 0, centre = 0;
};

struct Point {
    double x, y;
};

class CardTest : public PageTest {
  protected:
    Picture picture;
    uint32_t width = 0, height = 0;
    // The canvas's top-left corner on the page and the picture pixels per page pixel.
    double left = 0, top = 0, k = 0;

    // Opens a card on a crop of w × h picture pixels, in a window of the size the native
    // side gives the card for the selection that made it at `scale` picture pixels per
    // page pixel, and waits until the picture has been set up.
    void open_card(uint32_t w, uint32_t h, Picture pixel = flat, double scale = 1)
    {
        picture = std::move(pixel);
        width = w, height = h;
        shot = make_picture(w, h, picture);
        double selection_w = w / scale, selection_h = h / scale;
        open("card.html", int(std::min(std::max(selection_w, 340.0), 900.0)) + 20,
             int(std::min(selection_h, 700.0)) + 72);
        wait_for("c.width === " + std::to_string(w) + " && c.height === " + std::to_string(h) +
                 " && c.style.width !== ''");
        auto geometry = json::parse(js("const r = c.getBoundingClientRect(); return [r.left, r.top, k];"));
        ASSERT_FALSE(geometry.is_error());
        auto& values = geometry.value().as_array();
        left = values.at(0).as_number(), top = values.at(1).as_number(), k = values.at(2).as_number();
    }

    // The page point at (dx, dy) page pixels from the canvas's corner, on whole pixels as
    // the engine reports pointer positions.
    Point page(double dx, double dy) const { return {std::round(left + dx), std::round(top + dy)}; }
    // Where a page point lands on the picture.
    Point on_picture(Point p) const { return {(p.x - left) * k, (p.y - top) * k}; }

    void use(const std::string& tool)
    {
        js("document.querySelector('[data-tool=\"" + tool + "\"]').click(); return 0;");
    }

    // Presses at the first page point, moves through the others and releases at the last.
    void stroke(std::initializer_list<Point> points)
    {
        pointer("pointerdown", points.begin()->x, points.begin()->y);
        for (auto it = points.begin() + 1; it != points.end(); ++it)
            pointer("pointermove", it->x, it->y);
        pointer("pointerup", (points.end() - 1)->x, (points.end() - 1)->y);
    }

    // The kinds of the committed strokes, oldest first, joined by commas.
    std::string kinds() { return text(js("return strokes.map(s => s.kind).join(',');")); }

    // The canvas's PNG export, as Copy sends it.
    codec::RgbaImage exported() { return decode(text(js("return c.toDataURL('image/png');"))); }

    static std::string text(const std::string& json_text)
    {
        auto value = json::parse(json_text);
        if (value.is_error() || value.value().kind() != json::Kind::String) {
            ADD_FAILURE() << "not a string: " << json_text;
            return {};
        }
        return value.value().as_string();
    }

    static double number(const std::string& json_text) { return std::stod(json_text); }

    double cover(const codec::RgbaImage& image, uint32_t x, uint32_t y) const
    {
        return ink_cover(pixel_at(image, x, y), picture(x, y));
    }

    // The line crossing column x between rows y0 and y1, or row y between columns x0 and x1.
    Crossing across_column(const codec::RgbaImage& image, uint32_t x, uint32_t y0, uint32_t y1) const
    {
        Crossing c;
        double moment = 0;
        for (uint32_t y = y0; y <= y1; ++y) {
            double a = cover(image, x, y);
            c.width += a, moment += a * (y + 0.5);
        }
        c.centre = c.width > 0 ? moment / c.width : -1;
        return c;
    }

    Crossing across_row(const codec::RgbaImage& image, uint32_t y, uint32_t x0, uint32_t x1) const
    {
        Crossing c;
        double moment = 0;
        for (uint32_t x = x0; x <= x1; ++x) {
            double a = cover(image, x, y);
            c.width += a, moment += a * (x + 0.5);
        }
        c.centre = c.width > 0 ? moment / c.width : -1;
        return c;
    }

    // The centres of the separate lines that cross column x between rows y0 and y1.
    std::vector<double> lines_across_column(const codec::RgbaImage& image, uint32_t x, uint32_t y0,
                                            uint32_t y1) const
    {
        std::vector<double> centres;
        double weight = 0, moment = 0;
        for (uint32_t y = y0; y <= y1 + 1; ++y) {
            double a = y <= y1 ? cover(image, x, y) : 0;
            if (a > 0.1) {
                weight += a, moment += a * (y + 0.5);
            } else if (weight > 0) {
                centres.push_back(moment / weight);
                weight = moment = 0;
            }
        }
        return centres;
    }

    // The picture's colour at a point between pixel centres, interpolated linearly.
    uint32_t sample(double x, double y) const
    {
        auto x0 = uint32_t(std::floor(x)), y0 = uint32_t(std::floor(y));
        double fx = x - x0, fy = y - y0;
        uint32_t colour = 0;
        for (int i = 0; i < 4; ++i) {
            auto at = [&](uint32_t px, uint32_t py) { return channel(picture(px, py), i); };
            double top_row = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
            double bottom_row = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
            colour = colour << 8 | uint32_t(std::lround(top_row * (1 - fy) + bottom_row * fy));
        }
        return colour;
    }

    // What a blur box shows at picture pixel (x, y). The mosaic has one pixel per cell of
    // 12 × scale picture pixels, a little less on an axis that is not a whole number of
    // cells; a box reads it with the horizontal factor on both axes, so every box shows
    // the one grid anchored at the picture's corner. A mosaic pixel holds the mean of the
    // picture under it, which is the value at its centre where the picture changes linearly.
    uint32_t blurred(uint32_t x, uint32_t y, double scale = 1) const
    {
        double cell = 12 * scale;
        double mosaic_w = std::ceil(width / cell), mosaic_h = std::ceil(height / cell);
        double m = mosaic_w / width;
        double i = std::floor((x + 0.5) * m), j = std::floor((y + 0.5) * m);
        return sample((i + 0.5) * width / mosaic_w - 0.5, (j + 0.5) * height / mosaic_h - 0.5);
    }

    bool copy_notice_shows(const std::string& text)
    {
        return js("return getComputedStyle(toast).display === 'grid' && toast.textContent;") ==
               json::serialize(json::Value(text));
    }
};

// ---- Fit and scale ----

TEST_F(CardTest, LargeCropsShrinkToFitAndSmallOnesStayAtOneToOne)
{
    struct Case {
        uint32_t width, height;
        double fit;
        double selection_scale = 1; // picture pixels per page pixel where the crop was taken
    };
    const Case cases[] = {
        {40, 30, 1},       // narrower than the smallest card
        {100, 80, 1},      // the card's picture area is exactly the crop's height
        {60, 40, 1, 0.5},  // a card larger than the crop both ways: never enlarged
        {1200, 900, 0.75}, // width decides: 900 / 1200
        {600, 1000, 0.7},  // height decides: 700 / 1000
        {1800, 400, 0.5},  // width decides: 900 / 1800
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.selection_scale);
        open_card(c.width, c.height, flat, c.selection_scale);
        EXPECT_NEAR(k, 1 / c.fit, 1e-9);
        EXPECT_NEAR(number(js("return parseFloat(c.style.width);")), c.width * c.fit, 1e-6);
        EXPECT_NEAR(number(js("return parseFloat(c.style.height);")), c.height * c.fit, 1e-6);

        // A pen line across the middle is WIDTH × k picture pixels wide in the export.
        double shown_w = c.width * c.fit, shown_h = c.height * c.fit;
        Point from = page(2, shown_h / 2), to = page(shown_w - 2, shown_h / 2);
        stroke({from, to});
        auto image = exported();
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        auto line = across_column(image, c.width / 2, 0, c.height - 1);
        EXPECT_NEAR(line.width, 4 * k, 0.6);
        EXPECT_NEAR(line.centre, on_picture(from).y, 0.5);
    }
}

TEST_F(CardTest, ACardThatGrowsAfterItsPictureCameRefitsIt)
{
    // A card made ahead of the selection (400 × 300) learns its real size only after its
    // picture has come: the picture then fits the grown card, and strokes follow the new fit.
    picture = flat, width = 1600, height = 800;
    shot = make_picture(width, height, picture);
    open("card.html", 420, 372);
    wait_for("c.width === 1600 && k === 4");
    ASSERT_TRUE(harness().app().window(card_label)->resize_to(820, 472));
    wait_for("k === 2");
    EXPECT_NEAR(number(js("return parseFloat(c.style.width);")), 800, 1e-6);
    EXPECT_NEAR(number(js("return parseFloat(c.style.height);")), 400, 1e-6);

    auto corner = json::parse(js("const r = c.getBoundingClientRect(); return [r.left, r.top];"));
    ASSERT_FALSE(corner.is_error());
    left = corner.value().as_array().at(0).as_number(), top = corner.value().as_array().at(1).as_number();
    k = 2;
    Point from = page(2, 200), to = page(798, 200);
    stroke({from, to});
    auto line = across_column(exported(), 800, 0, 799);
    EXPECT_NEAR(line.width, 8, 0.6);
    EXPECT_NEAR(line.centre, on_picture(from).y, 0.5);
}

TEST_F(CardTest, Scale2LinesAndBlurBlocksFollowTheDisplayScale)
{
    // At devicePixelRatio 2 lines are 4 × k picture pixels wide (4 page pixels on screen)
    // and blur blocks 24 picture pixels whatever the fit.
    struct Case {
        uint32_t width, height;
        double fit, line_width;
    };
    const Case cases[] = {
        {480, 240, 1, 8},
        {3600, 480, 0.5, 16},
    };
    // The lower half of the picture changes from every pixel to the next, so that each
    // block of the mosaic differs from its neighbours.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const uint32_t half = c.height / 2;
        open_card(
            c.width, c.height,
            [half](uint32_t x, uint32_t y) {
                return y < half ? ground : (x & 0xff) << 24 | ((y - half) * 3 & 0xff) << 16 | 0x80ff;
            },
            2);
        EXPECT_NEAR(k, 2 / c.fit, 1e-9);
        EXPECT_NEAR(number(js("return parseFloat(c.style.width);")), c.width / 2 * c.fit, 1e-6);

        double shown_w = c.width / 2 * c.fit, shown_h = c.height / 2 * c.fit;
        Point from = page(2, shown_h / 4), to = page(shown_w - 2, shown_h / 4);
        stroke({from, to});
        // Blur from picture (60, half + 20) to (200, half + 100): whole page pixels at
        // either k, and edges that are not on the 24-pixel grid.
        use("blur");
        stroke({page(60 / k, (half + 20) / k), page(200 / k, (half + 100) / k)});
        auto image = exported();

        auto line = across_column(image, c.width / 2, 0, half - 1);
        EXPECT_NEAR(line.width, c.line_width, 1);
        EXPECT_NEAR(line.centre, on_picture(from).y, 0.5);

        // Where the colour changes along a row and down a column inside the box.
        std::vector<uint32_t> row_steps, column_steps;
        for (uint32_t x = 61; x < 199; ++x) {
            if (pixel_at(image, x, half + 60) != pixel_at(image, x - 1, half + 60))
                row_steps.push_back(x);
        }
        for (uint32_t y = half + 21; y < half + 99; ++y) {
            if (pixel_at(image, 130, y) != pixel_at(image, 130, y - 1))
                column_steps.push_back(y);
        }
        EXPECT_EQ(row_steps, (std::vector<uint32_t>{72, 96, 120, 144, 168, 192}));
        EXPECT_EQ(column_steps, (std::vector<uint32_t>{half + 24, half + 48, half + 72, half + 96}));
        EXPECT_TRUE(near_colour(pixel_at(image, 130, half + 60), blurred(130, half + 60, 2), 2));
    }
}

// ---- What each tool paints ----

TEST_F(CardTest, PenDrawsStraightSegmentsThroughEveryPoint)
{
    open_card(1800, 400); // fit 0.5: k = 2, lines 8 picture pixels wide
    ASSERT_EQ(k, 2);
    Point a = page(50, 30), b = page(250, 30), c = page(250, 150);
    stroke({a, b, c});
    auto image = exported();
    Point pa = on_picture(a), pb = on_picture(b), pc = on_picture(c);

    auto first = across_column(image, uint32_t((pa.x + pb.x) / 2), uint32_t(pa.y - 30), uint32_t(pa.y + 30));
    EXPECT_NEAR(first.width, 8, 1);
    EXPECT_NEAR(first.centre, pa.y, 0.5);
    auto second = across_row(image, uint32_t((pb.y + pc.y) / 2), uint32_t(pb.x - 30), uint32_t(pb.x + 30));
    EXPECT_NEAR(second.width, 8, 1);
    EXPECT_NEAR(second.centre, pb.x, 0.5);
    // Nothing along the chord from the first point to the last, nor beyond the ends.
    EXPECT_EQ(pixel_at(image, uint32_t((pa.x + pc.x) / 2), uint32_t((pa.y + pc.y) / 2)), ground);
    EXPECT_EQ(pixel_at(image, uint32_t(pa.x - 8), uint32_t(pa.y)), ground);
    EXPECT_EQ(pixel_at(image, uint32_t(pc.x), uint32_t(pc.y + 8)), ground);
}

TEST_F(CardTest, BoxPaintsItsOutlineOnly)
{
    open_card(1800, 400);
    use("box");
    // Dragged from the bottom-right corner to the top-left one.
    Point corner = page(250, 150), other = page(50, 30);
    stroke({corner, page(150, 90), other});
    auto image = exported();
    Point lo = on_picture(other), hi = on_picture(corner);
    uint32_t mid_x = uint32_t((lo.x + hi.x) / 2), mid_y = uint32_t((lo.y + hi.y) / 2);

    struct Edge {
        const char* name;
        Crossing crossing;
        double at;
    };
    const Edge edges[] = {
        {"top", across_column(image, mid_x, uint32_t(lo.y - 20), uint32_t(lo.y + 20)), lo.y},
        {"bottom", across_column(image, mid_x, uint32_t(hi.y - 20), uint32_t(hi.y + 20)), hi.y},
        {"left", across_row(image, mid_y, uint32_t(lo.x - 20), uint32_t(lo.x + 20)), lo.x},
        {"right", across_row(image, mid_y, uint32_t(hi.x - 20), uint32_t(hi.x + 20)), hi.x},
    };
    for (const auto& edge : edges) {
        SCOPED_TRACE(edge.name);
        EXPECT_NEAR(edge.crossing.width, 8, 1);
        EXPECT_NEAR(edge.crossing.centre, edge.at, 0.5);
    }
    EXPECT_EQ(pixel_at(image, mid_x, mid_y), ground) << "the inside stays clear";
    EXPECT_EQ(pixel_at(image, mid_x, uint32_t(lo.y + 8)), ground);
    EXPECT_EQ(pixel_at(image, mid_x, uint32_t(lo.y - 8)), ground);
}

TEST_F(CardTest, ArrowHasAShaftAndTwoHeadLinesAtHalfARadian)
{
    open_card(1800, 400);
    use("arrow");
    Point a = page(50, 100), b = page(250, 100);
    stroke({a, page(150, 100), b});
    auto image = exported();
    Point tip = on_picture(b);
    const double head = 16 * k;

    // 24 picture pixels back from the tip the two head lines cross at ±24 × tan(0.5)
    // from the shaft, which crosses at the tip's height.
    double back = 24;
    auto lines =
        lines_across_column(image, uint32_t(tip.x - back), uint32_t(tip.y - 40), uint32_t(tip.y + 40));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NEAR(lines[0], tip.y - back * std::tan(0.5), 1);
    EXPECT_NEAR(lines[1], tip.y, 0.5);
    EXPECT_NEAR(lines[2], tip.y + back * std::tan(0.5), 1);
    // The head lines end head × cos(0.5) back from the tip (round caps add half a width):
    // further back only the shaft is left.
    double past_head = head * std::cos(0.5) + 2 * k + 3;
    lines =
        lines_across_column(image, uint32_t(tip.x - past_head), uint32_t(tip.y - 40), uint32_t(tip.y + 40));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0], tip.y, 0.5);
    // Nothing ahead of the tip.
    EXPECT_EQ(pixel_at(image, uint32_t(tip.x + 2 * k + 2), uint32_t(tip.y)), ground);
}

// A picture whose red rises one step per pixel to the right and green one step per
// pixel down the region the blur tests use, so that a block shows which cell it averaged.
uint32_t gradient(uint32_t x, uint32_t y)
{
    return uint32_t(std::clamp(int(x) - 560, 0, 255)) << 24 |
           uint32_t(std::clamp(int(y) - 60, 0, 255)) << 16 | 0x80ff;
}

TEST_F(CardTest, BlurBoxesShowBlocksOfOneFixedGrid)
{
    open_card(1800, 400, gradient); // k = 2, and blocks of 12 picture pixels at scale 1
    use("blur");
    // Two boxes side by side, meeting at picture x 642, half way through the cell from
    // 636 to 648; the first box starts at 580, inside the cell from 576 to 588.
    stroke({page(290, 50), page(321, 110)});
    stroke({page(321, 50), page(350, 110)});
    ASSERT_EQ(kinds(), "blur,blur");
    auto image = exported();

    // Every pixel of the boxes shows its cell of the one grid (pixels on the boxes' outer
    // edges blend with the picture, and are left out).
    int wrong = 0;
    for (uint32_t y = 101; y < 219; ++y) {
        for (uint32_t x = 581; x < 699; ++x) {
            auto result = near_colour(pixel_at(image, x, y), blurred(x, y), 2);
            if (!result && wrong++ < 3)
                ADD_FAILURE() << "at (" << x << ", " << y << "): " << result.message();
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(pixel_at(image, 639, 150), pixel_at(image, 645, 150))
        << "the boxes share the cell at their seam";
    // Outside the boxes the picture is untouched.
    for (auto [x, y] : {std::pair{575u, 150u}, {705u, 150u}, {640u, 95u}, {640u, 225u}})
        EXPECT_EQ(pixel_at(image, x, y), gradient(x, y)) << x << ", " << y;
}

TEST_F(CardTest, BlurMadeAfterAPenLineLeavesTheLineOnTop)
{
    open_card(1800, 400, gradient);
    stroke({page(280, 80), page(320, 80), page(360, 80)});
    use("blur");
    stroke({page(290, 50), page(350, 110)});
    ASSERT_EQ(kinds(), "pen,blur");
    auto image = exported();

    // The line crosses the box at picture y 160, inside the cell from 156 to 168.
    EXPECT_TRUE(near_colour(pixel_at(image, 603, 160), ink, 3));
    EXPECT_NEAR(across_column(image, 603, 140, 180).width, 8, 1);
    // The rest of that cell shows the picture's own mean there, not the ink.
    EXPECT_TRUE(near_colour(pixel_at(image, 603, 166), blurred(603, 166), 2));
    EXPECT_TRUE(near_colour(pixel_at(image, 570, 160), ink, 3));
}

// ---- Which presses make strokes; eraser and undo ----

TEST_F(CardTest, ShapesNoLargerThanTheClickThresholdAreDropped)
{
    struct Case {
        const char* tool;
        int dx, dy;
        bool kept;
    };
    // At k = 1 the threshold is 6 page pixels of width plus height.
    const Case at_k1[] = {
        {"box", 3, 3, false},  {"box", 4, 3, true},  {"arrow", 3, 3, false}, {"arrow", 4, 3, true},
        {"blur", 3, 3, false}, {"blur", 4, 3, true}, {"box", -4, -3, true},  {"box", 6, 0, false},
        {"arrow", 0, 7, true}, {"pen", 0, 0, true},
    };
    // At k = 2 it is 12 picture pixels: still 6 page pixels.
    const Case at_k2[] = {{"box", 3, 3, false}, {"box", 4, 3, true}, {"blur", 3, 3, false}};

    for (auto [crop_w, crop_h, rows] : {std::tuple{200u, 150u, std::span<const Case>(at_k1)},
                                        std::tuple{1800u, 400u, std::span<const Case>(at_k2)}}) {
        open_card(crop_w, crop_h);
        for (const auto& c : rows) {
            SCOPED_TRACE(testing::Message() << "k " << k << ", " << c.tool << " " << c.dx << " + " << c.dy);
            use(c.tool);
            int before = std::stoi(js("return strokes.length;"));
            Point from = page(60, 60), to = page(60 + c.dx, 60 + c.dy);
            if (c.dx == 0 && c.dy == 0)
                stroke({from});
            else
                stroke({from, to});
            EXPECT_EQ(std::stoi(js("return strokes.length;")), before + (c.kept ? 1 : 0));
        }
    }
}

TEST_F(CardTest, EraserTakesTheNewestStrokeItHits)
{
    // At k = 2 the hit distance is 20 picture pixels: 10 page pixels.
    struct Shape {
        const char* tool;
        std::vector<Point> at; // page offsets from the canvas's corner; one point is a click
    };
    struct Case {
        const char* name;
        std::vector<Shape> shapes;
        Point erase_at;
        const char* left;
    };
    const Shape box{"box", {{20, 20}, {80, 60}}};
    const Shape line{"pen", {{20, 100}, {120, 100}}};
    const Case cases[] = {
        {"box, pressed deep inside", {box}, {50, 40}, ""},
        {"box, 9 outside its right edge", {box}, {89, 40}, ""},
        {"box, 10 outside its right edge", {box}, {90, 40}, "box"},
        {"box, 9 above its top edge", {box}, {50, 11}, ""},
        {"pen, between its two points", {line}, {70, 100}, "pen"},
        {"pen, 9 from its last point", {line}, {120, 109}, ""},
        {"pen, 11 from its first point", {line}, {9, 100}, "pen"},
        {"pen of one point, 8 away", {{"pen", {{40, 40}}}}, {46, 35}, ""},
        {"arrow, inside the rectangle of its ends, far from the line",
         {{"arrow", {{20, 20}, {100, 60}}}},
         {90, 25},
         ""},
        {"box under a newer arrow", {box, {"arrow", {{30, 30}, {70, 50}}}}, {50, 40}, "box"},
        {"arrow under a newer box", {{"arrow", {{30, 30}, {70, 50}}}, box}, {50, 40}, "arrow"},
        {"blur under a newer pen",
         {{"blur", {{20, 20}, {80, 60}}}, {"pen", {{30, 40}, {70, 40}}}},
         {66, 40},
         "blur"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_card(1800, 400);
        ASSERT_EQ(k, 2);
        for (const auto& shape : c.shapes) {
            use(shape.tool);
            if (shape.at.size() == 1) {
                stroke({page(shape.at[0].x, shape.at[0].y)});
            } else {
                stroke({page(shape.at[0].x, shape.at[0].y), page(shape.at[1].x, shape.at[1].y)});
            }
        }
        ASSERT_EQ(std::stoi(js("return strokes.length;")), int(c.shapes.size()));
        use("erase");
        Point p = page(c.erase_at.x, c.erase_at.y);
        stroke({p});
        EXPECT_EQ(kinds(), c.left);
    }
}

TEST_F(CardTest, EraserDragRemovesOneStrokePerPositionAndRedraws)
{
    open_card(1800, 400);
    use("box");
    for (double x : {20, 60, 100})
        stroke({page(x, 20), page(x + 20, 40)});
    ASSERT_EQ(kinds(), "box,box,box");
    use("erase");
    stroke({page(30, 30), page(70, 30), page(110, 30)});
    EXPECT_EQ(kinds(), "");
    auto image = exported();
    Point corner = on_picture(page(20, 20));
    EXPECT_EQ(pixel_at(image, uint32_t(corner.x + 20), uint32_t(corner.y)), ground)
        << "the boxes are gone from the picture";
}

TEST_F(CardTest, OnePointPenStrokePaintsNothingAndUndoTakesItFirst)
{
    open_card(1800, 400);
    use("box");
    stroke({page(20, 20), page(80, 60)});
    use("pen");
    Point dot = page(120, 100);
    stroke({dot});
    ASSERT_EQ(kinds(), "box,pen");
    EXPECT_EQ(js("return strokes[1].pts.length;"), "1");
    auto image = exported();
    Point p = on_picture(dot);
    for (auto [dx, dy] : {std::pair{0, 0}, {3, 0}, {0, -3}})
        EXPECT_EQ(pixel_at(image, uint32_t(p.x + dx), uint32_t(p.y + dy)), ground);

    key("z", true);
    EXPECT_EQ(kinds(), "box");
    key("z", true);
    EXPECT_EQ(kinds(), "");
    key("z", true); // nothing left to undo
    EXPECT_EQ(kinds(), "");
    image = exported();
    Point corner = on_picture(page(20, 20));
    EXPECT_EQ(pixel_at(image, uint32_t(corner.x + 20), uint32_t(corner.y)), ground) << "undo redraws";
}

// ---- Keys and toolbar ----

TEST_F(CardTest, KeyboardMap)
{
    struct Case {
        const char* key;
        bool ctrl, shift, meta;
        const char* start_tool;
        int strokes_left; // of two
        const char* tool;
        size_t copies;
        bool closes;
    };
    const Case cases[] = {
        {"z", true, false, false, "box", 1, "box", 0, false},
        {"z", false, false, true, "box", 1, "box", 0, false},
        {"Z", true, true, false, "box", 2, "box", 0, false}, // Ctrl+Shift+Z
        {"z", false, false, false, "box", 2, "box", 0, false},
        {"Enter", false, false, false, "box", 2, "box", 1, false},
        {"Enter", true, false, false, "box", 2, "box", 1, false},
        {"Escape", false, false, false, "box", 2, "box", 0, true},
        {"d", false, false, false, "box", 2, "pen", 0, false},
        {"a", false, false, false, "box", 2, "arrow", 0, false},
        {"b", false, false, false, "pen", 2, "box", 0, false},
        {"x", false, false, false, "box", 2, "blur", 0, false},
        {"e", false, false, false, "box", 2, "erase", 0, false},
        {"d", true, false, false, "box", 2, "pen", 0, false}, // Ctrl+D
        {"D", false, true, false, "box", 2, "box", 0, false},
        {"Z", false, true, false, "box", 2, "box", 0, false},
        {"X", false, false, false, "box", 2, "box", 0, false}, // Caps Lock
    };
    // A failing copy keeps the card open, so that only Escape closes it.
    copy_error = "no clipboard";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ctrl ? "Ctrl+" : "") << (c.meta ? "Meta+" : "")
                                        << (c.shift ? "Shift+" : "") << c.key);
        calls.clear();
        open_card(200, 150);
        use("box");
        stroke({page(10, 10), page(50, 40)});
        stroke({page(60, 10), page(90, 40)});
        use(c.start_tool);

        key(c.key, c.ctrl, c.shift, c.meta);
        if (c.closes) {
            EXPECT_TRUE(wait_closed());
            EXPECT_TRUE(calls_of("copy_png").empty());
            continue;
        }
        settle();
        ASSERT_TRUE(window_open());
        EXPECT_EQ(std::stoi(js("return strokes.length;")), c.strokes_left);
        EXPECT_EQ(text(js("return tool;")), c.tool);
        EXPECT_EQ(calls_of("copy_png").size(), c.copies);
    }
}

TEST_F(CardTest, ToolButtonsShowWhichToolIsPressedAndSetTheCursor)
{
    open_card(200, 150);
    const std::string pressed =
        "return [...document.querySelectorAll('[data-tool]')]"
        ".filter(b => b.getAttribute('aria-pressed') === 'true').map(b => b.dataset.tool)"
        ".concat([getComputedStyle(c).cursor]).join(' ');";
    EXPECT_EQ(text(js(pressed)), "pen crosshair") << "set up with the pen";
    EXPECT_EQ(js("return document.querySelectorAll('[aria-pressed=\"false\"]').length;"), "4");
    for (const char* tool : {"arrow", "box", "blur", "erase", "pen"}) {
        use(tool);
        EXPECT_EQ(text(js("return tool;")), tool);
        EXPECT_EQ(text(js(pressed)),
                  std::string(tool) + (tool == std::string("erase") ? " cell" : " crosshair"));
    }

    stroke({page(10, 10), page(50, 40)});
    js("document.getElementById('undo').click(); return 0;");
    EXPECT_EQ(kinds(), "");
    js("document.getElementById('close').click(); return 0;");
    EXPECT_TRUE(wait_closed());
    EXPECT_TRUE(calls_of("copy_png").empty());
}

// ---- Copy ----

// Four quadrants of different colours: a copy that is scaled or shifted shows it.
uint32_t quadrants(uint32_t x, uint32_t y)
{
    static const uint32_t colours[] = {0x2050a0ffu, 0x30a050ffu, 0xc08020ffu, 0x603090ffu};
    return colours[(x >= 600) + 2 * (y >= 450)];
}

TEST_F(CardTest, CopySendsTheFullResolutionPictureThenClosesAfterTheNotice)
{
    open_card(1200, 900, quadrants); // shown at 0.75
    use("box");
    stroke({page(300, 200), page(600, 500)});
    auto start = std::chrono::steady_clock::now();
    key("Enter");
    wait_for("getComputedStyle(toast).display === 'grid'");
    EXPECT_TRUE(copy_notice_shows("Copied"));
    EXPECT_TRUE(window_open()) << "the notice stays up for a moment first";
    EXPECT_TRUE(wait_closed());
    // The close is scheduled 450 ms after the copy; it cannot come sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);

    auto copies = calls_of("copy_png");
    ASSERT_EQ(copies.size(), 1u);
    auto image = decode(copies[0].arg("png").as_string());
    ASSERT_EQ(image.width, 1200u);
    ASSERT_EQ(image.height, 900u);
    for (auto [x, y] :
         {std::pair{10u, 10u}, {1190u, 10u}, {10u, 890u}, {1190u, 890u}, {599u, 449u}, {600u, 450u}})
        EXPECT_EQ(pixel_at(image, x, y), quadrants(x, y)) << x << ", " << y;
    Point corner = on_picture(page(300, 200));
    EXPECT_TRUE(near_colour(pixel_at(image, uint32_t(corner.x + 100), uint32_t(corner.y)), ink, 3));
}

TEST_F(CardTest, EnterBeforeThePictureHasComeCopiesThePictureOnceItHas)
{
    // A picture that takes a while to decode, and Enter the moment the page has loaded.
    width = 2400, height = 1600;
    shot = make_picture(width, height, quadrants);
    open("card.html", 920, 772);
    js("dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return 0;");
    wait_for("getComputedStyle(toast).display === 'grid'");
    auto copies = calls_of("copy_png");
    ASSERT_EQ(copies.size(), 1u);
    auto image = decode(copies[0].arg("png").as_string());
    ASSERT_EQ(image.width, width) << "not the empty canvas the page starts with";
    ASSERT_EQ(image.height, height);
    EXPECT_EQ(pixel_at(image, 10, 10), quadrants(10, 10));
    EXPECT_EQ(pixel_at(image, 2390, 1590), quadrants(2390, 1590));
}

TEST_F(CardTest, FailedCopyShowsTheErrorAndKeepsTheCardForAnotherTry)
{
    open_card(200, 150);
    copy_error = "the clipboard is owned by another program";
    key("Enter");
    wait_for("getComputedStyle(toast).display === 'grid'");
    EXPECT_TRUE(copy_notice_shows("Copy failed: the clipboard is owned by another program"));
    // Longer than a successful copy would keep the card.
    harness().pump_for(700ms);
    EXPECT_TRUE(window_open());

    copy_error.reset();
    js("document.getElementById('copy').click(); return 0;");
    wait_for("toast.textContent === 'Copied'");
    EXPECT_TRUE(wait_closed());
    EXPECT_EQ(calls_of("copy_png").size(), 2u);
}

TEST_F(CardTest, TwoEntersMakeTwoCopies)
{
    open_card(200, 150);
    js("for (let i = 0; i < 2; ++i) dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return 0;");
    EXPECT_TRUE(wait_closed());
    auto copies = calls_of("copy_png");
    ASSERT_EQ(copies.size(), 2u);
    // Each copy is the whole picture.
    for (auto& copy : copies) {
        auto image = decode(copy.arg("png").as_string());
        EXPECT_EQ(std::pair(image.width, image.height), std::pair(200u, 150u));
        EXPECT_EQ(pixel_at(image, 100, 75), ground);
    }
}

TEST_F(CardTest, CopyBeforeThePictureLoadsSendsTheBlankCanvas)
{
    shot = ""; // the store was already emptied: the picture never loads
    open("card.html", 360, 222);
    EXPECT_EQ(js("return document.querySelectorAll('[aria-pressed]').length;"), "0");
    key("Enter");
    wait_for("toast.textContent === 'Copied'");
    auto copies = calls_of("copy_png");
    ASSERT_EQ(copies.size(), 1u);
    auto image = decode(copies[0].arg("png").as_string());
    EXPECT_EQ(js("const d = document.createElement('canvas'); return [d.width, d.height];"),
              "[" + std::to_string(image.width) + "," + std::to_string(image.height) + "]")
        << "a canvas of the engine's default size";
    EXPECT_EQ(pixel_at(image, image.width / 2, image.height / 2), 0u) << "blank";
}

// ---- Theme ----

// The colours the card shows, read from the page: each theme variable resolved, and what
// the window, the Copy button, the pressed tool and the notice paint with.
struct Theme {
    std::string accent, background, text, line;
    json::Value window, copy, pressed, notice; // [background, text] each; the window adds its outline
};

// The relative luminance of a CSS colour "rgb(r, g, b)", as contrast ratios use it.
double luminance(const std::string& css)
{
    double r = 0, g = 0, b = 0;
    if (std::sscanf(css.c_str(), "rgb(%lf, %lf, %lf)", &r, &g, &b) != 3)
        ADD_FAILURE() << "not an opaque colour: " << css;
    auto linear = [](double c) {
        c /= 255;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double contrast(const std::string& a, const std::string& b)
{
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class ThemeTest : public CardTest {
  protected:
    // A theme variable as a computed colour ("rgb(...)" or "rgba(...)").
    std::string resolved(const std::string& variable)
    {
        return text(js("const probe = document.createElement('i'); document.body.append(probe);"
                       "probe.style.color = 'var(" +
                       variable +
                       ")'; const colour = getComputedStyle(probe).color; probe.remove(); return colour;"));
    }

    std::string background_of(const std::string& selector)
    {
        return text(
            js("return getComputedStyle(document.querySelector('" + selector + "')).backgroundColor;"));
    }

    Theme theme()
    {
        auto read =
            json::parse(js("const s = q => getComputedStyle(document.querySelector(q));"
                           "return [s('body').backgroundColor, s('body').color, s('body').borderTopColor,"
                           "  s('#copy').backgroundColor, s('#copy').color,"
                           "  s('[data-tool=pen]').backgroundColor, s('[data-tool=pen]').color,"
                           "  s('#toast').backgroundColor, s('#toast').color];"));
        EXPECT_FALSE(read.is_error());
        auto& v = read.value().as_array();
        return {resolved("--glacier"),
                resolved("--bg"),
                resolved("--fg"),
                resolved("--line"),
                json::Array{v.at(0), v.at(1), v.at(2)},
                json::Array{v.at(3), v.at(4)},
                json::Array{v.at(5), v.at(6)},
                json::Array{v.at(7), v.at(8)}};
    }

    // What a user relies on in either theme: the window and the accent are painted from
    // the theme, and text stays readable on both.
    void expect_consistent(const Theme& t)
    {
        EXPECT_EQ(t.window, (json::Array{t.background, t.text, t.line}));
        EXPECT_EQ(t.copy.as_array().at(0).as_string(), t.accent);
        EXPECT_EQ(t.pressed, t.copy) << "the pressed tool looks like Copy";
        EXPECT_GE(contrast(t.text, t.background), 4.5);
        EXPECT_GE(contrast(t.copy.as_array().at(1).as_string(), t.accent), 4.5);
    }
};

// Switches the desktop's dark preference for the test's duration.
class DarkPreference {
  public:
    DarkPreference() { set(true); }
    ~DarkPreference() { set(false); }
    DarkPreference(const DarkPreference&) = delete;
    DarkPreference& operator=(const DarkPreference&) = delete;

    static void set(bool dark)
    {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", gboolean(dark),
                     nullptr);
    }
};

TEST_F(ThemeTest, ThemeIsLightByDefaultAndFollowsTheDarkPreferenceWhileOpen)
{
    open_card(200, 150);
    Theme light = theme();
    expect_consistent(light);
    EXPECT_GT(luminance(light.background), luminance(light.text)) << "light by default";

    js("window.schemeChanges = 0;"
       "matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => ++schemeChanges);"
       "return 0;");
    Theme dark;
    {
        DarkPreference prefer_dark;
        wait_for("schemeChanges === 1 && matchMedia('(prefers-color-scheme: dark)').matches");
        dark = theme();
    }
    expect_consistent(dark);
    EXPECT_LT(luminance(dark.background), luminance(dark.text)) << "dark when the desktop prefers it";
    for (auto [in_light, in_dark] : {std::pair{light.accent, dark.accent},
                                     {light.background, dark.background},
                                     {light.text, dark.text},
                                     {light.line, dark.line}})
        EXPECT_NE(in_light, in_dark) << "each colour of the theme changes with it";
    EXPECT_EQ(light.copy.as_array().at(1), dark.copy.as_array().at(1)) << "text on the accent";
    EXPECT_EQ(light.notice, dark.notice);

    wait_for("schemeChanges === 2");
    EXPECT_EQ(theme().accent, light.accent) << "back to light";

    // The ink is the same in both themes.
    stroke({page(10, 75), page(190, 75)});
    EXPECT_TRUE(near_colour(pixel_at(exported(), 100, 75), ink, 3));
}

TEST_F(ThemeTest, PressedToolAndCopyKeepTheAccentUnderThePointer)
{
    open_card(800, 150); // wide enough for the whole toolbar
    const std::string accent = resolved("--glacier"), hover = resolved("--line");
    struct Case {
        const char* button;
        const std::string& background; // under the pointer
    };
    const Case cases[] = {
        {"[data-tool=pen]", accent}, // the pressed tool
        {"#copy", accent},           // always the accent
        {"[data-tool=box]", hover},  // any other button
        {"#undo", hover},
        {"#close", hover},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const std::string find = "document.querySelector('" + std::string(c.button) + "')";
        auto centre = json::parse(js("const r = " + find +
                                     ".getBoundingClientRect();"
                                     "return [r.left + r.width / 2, r.top + r.height / 2];"));
        ASSERT_FALSE(centre.is_error());
        move_pointer(centre.value().as_array().at(0).as_number(),
                     centre.value().as_array().at(1).as_number());
        wait_for(find + ".matches(':hover')");
        EXPECT_EQ(background_of(c.button), c.background);
    }
    // Away from the buttons an unpressed one has no background of its own.
    move_pointer(100, 10);
    wait_for("!document.querySelector('#undo').matches(':hover')");
    EXPECT_EQ(background_of("#undo"), "rgba(0, 0, 0, 0)");
    // Leave the real pointer where no later window will open under it.
    move_pointer(100000, 100000);
}

} // namespace
