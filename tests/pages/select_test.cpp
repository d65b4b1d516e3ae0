// The selection page: which drags open a card, how the crop is cut from the picture,
// and what the user sees change at the first press and the first move.

#include "coded_picture.h"

using namespace vm;
using namespace vm::test;

namespace {

class SelectTest : public PageTest {
  protected:
    // Opens the page over a coded picture of the given size, which the page stretches over itself.
    void open_over_coded(int width, int height, uint32_t picture_width, uint32_t picture_height)
    {
        shot = make_picture(picture_width, picture_height, coded);
        open("select.html", width, height);
        wait_for("shot.complete && shot.naturalWidth === " + std::to_string(picture_width));
    }

    bool displayed(const std::string& id)
    {
        return js("return getComputedStyle(document.getElementById('" + id + "')).display;") != "\"none\"";
    }
};

TEST_F(SelectTest, OnlyDragsOfAtLeastFourByFourOpenACard)
{
    struct Case {
        const char* name;
        int dx, dy;
        int button; // 0 primary, 1 middle, 2 secondary
        bool opens;
    };
    const Case cases[] = {
        {"4 wide, 3 high", 4, 3, 0, false},
        {"3 wide, 4 high", 3, 4, 0, false},
        {"4 by 4", 4, 4, 0, true},
        {"4 by 4 dragged up and to the left", -4, -4, 0, true},
        {"a click without a move", 0, 0, 0, false},
        {"30 by 20 with the middle button", 30, 20, 1, true},
        {"30 by 20 with the secondary button", 30, 20, 2, true},
    };
    const int x0 = 100, y0 = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        open_over_coded(400, 300, 400, 300);
        pointer("pointerdown", x0, y0, c.button);
        if (c.dx != 0 || c.dy != 0) {
            pointer("pointermove", x0 + c.dx / 2, y0 + c.dy / 2, c.button);
            pointer("pointermove", x0 + c.dx, y0 + c.dy, c.button);
        }
        pointer("pointerup", x0 + c.dx, y0 + c.dy, c.button);
        settle();

        auto opened = calls_of("open_card");
        ASSERT_EQ(opened.size(), c.opens ? 1u : 0u);
        if (!c.opens)
            continue;
        EXPECT_EQ(opened[0].arg("w").as_number(), std::abs(c.dx));
        EXPECT_EQ(opened[0].arg("h").as_number(), std::abs(c.dy));
        auto crop = decode(opened[0].arg("png").as_string());
        EXPECT_EQ(crop.width, uint32_t(std::abs(c.dx)));
        EXPECT_EQ(crop.height, uint32_t(std::abs(c.dy)));
        EXPECT_TRUE(is_region_of_coded(crop, std::min(x0, x0 + c.dx), std::min(y0, y0 + c.dy)));
    }
}

TEST_F(SelectTest, CropsAtFullPictureResolutionWithFractionalScale)
{
    // 1.5 picture pixels per page pixel: 101 page pixels are 151.5 picture pixels,
    // which round up to 152. The origin (20, 10) falls on picture pixel (30, 15).
    open_over_coded(400, 300, 600, 450);
    drag(20, 10, 121, 50);
    settle();

    auto opened = calls_of("open_card");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].arg("w").as_number(), 101);
    EXPECT_EQ(opened[0].arg("h").as_number(), 40);
    auto crop = decode(opened[0].arg("png").as_string());
    EXPECT_EQ(crop.width, 152u);
    EXPECT_EQ(crop.height, 60u);
    EXPECT_TRUE(is_region_of_coded(crop, 30, 15));
}

TEST_F(SelectTest, ADragBeyondTheWindowCropsWhatTheRectangleShows)
{
    // The pointer grab goes on reporting positions off the window's edge; the crop must be
    // the part of the rectangle that is on screen, with no transparent margin.
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        int left, top, width, height; // the rectangle as it is seen and cropped
    };
    const Case cases[] = {
        {"beyond the right edge", 300, 100, 480, 200, 300, 100, 100, 100},
        {"beyond the left edge", 100, 100, -50, 200, 0, 100, 100, 100},
        {"beyond the bottom edge", 100, 220, 150, 360, 100, 220, 50, 80},
        {"beyond the top edge", 100, 100, 150, -40, 100, 0, 50, 100},
        {"beyond the bottom right corner", 350, 250, 900, 700, 350, 250, 50, 50},
        {"pressed beyond the right edge, dragged in", 450, 100, 300, 200, 300, 100, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        open_over_coded(400, 300, 400, 300);
        drag(c.x0, c.y0, c.x1, c.y1);
        settle();

        EXPECT_EQ(js("const r = sel.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"),
                  "[" + std::to_string(c.left) + "," + std::to_string(c.top) + "," + std::to_string(c.width) +
                      "," + std::to_string(c.height) + "]");
        auto opened = calls_of("open_card");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].arg("w").as_number(), c.width);
        EXPECT_EQ(opened[0].arg("h").as_number(), c.height);
        auto crop = decode(opened[0].arg("png").as_string());
        EXPECT_EQ(crop.width, uint32_t(c.width));
        EXPECT_EQ(crop.height, uint32_t(c.height));
        // Every pixel opaque and from its place in the picture.
        EXPECT_TRUE(is_region_of_coded(crop, c.left, c.top));
    }
}

TEST_F(SelectTest, HintGoesAtTheFirstPressAndDimAtTheFirstMove)
{
    open_over_coded(400, 300, 400, 300);
    ASSERT_EQ(js("return document.getElementById('hint').textContent;"),
              "\"Drag to capture \u00b7 Esc to cancel\"");
    EXPECT_TRUE(displayed("dim"));
    EXPECT_FALSE(displayed("sel"));

    pointer("pointerdown", 50, 60);
    EXPECT_EQ(js("return document.getElementById('hint');"), "null");
    EXPECT_TRUE(displayed("dim")) << "the press alone must not hide the dim layer";
    EXPECT_FALSE(displayed("sel"));

    // Drawn up and to the left; too small for a card, so it stays on screen as drawn.
    pointer("pointermove", 47, 58);
    EXPECT_FALSE(displayed("dim"));
    EXPECT_TRUE(displayed("sel"));
    pointer("pointerup", 47, 58);
    settle();
    EXPECT_TRUE(calls_of("open_card").empty());
    EXPECT_EQ(js("const r = sel.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"),
              "[47,58,3,2]");
    EXPECT_FALSE(displayed("dim"));

    // A click tests the last rectangle drawn again, and fails again; nothing comes back.
    pointer("pointerdown", 200, 200);
    pointer("pointerup", 200, 200);
    settle();
    EXPECT_TRUE(calls_of("open_card").empty());
    EXPECT_EQ(js("return document.getElementById('hint');"), "null");
    EXPECT_FALSE(displayed("dim"));
    EXPECT_TRUE(displayed("sel"));
}

TEST_F(SelectTest, AfterARefusedCardTheNextReleaseSendsTheLastRectangleAgain)
{
    open_over_coded(400, 300, 400, 300);
    open_card_error = "no card today";
    drag(100, 80, 160, 120);
    settle();
    ASSERT_EQ(calls_of("open_card").size(), 1u);
    EXPECT_TRUE(window_open());
    EXPECT_TRUE(displayed("sel")) << "the rectangle stays as drawn";

    // A press does not forget the rectangle: the release after it tries again with it.
    open_card_error.reset();
    pointer("pointerdown", 300, 250);
    pointer("pointerup", 300, 250);
    settle();
    auto opened = calls_of("open_card");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].arg("w").as_number(), 60);
    EXPECT_EQ(opened[1].arg("h").as_number(), 40);
    EXPECT_EQ(opened[1].arg("png").as_string(), opened[0].arg("png").as_string());
}

TEST_F(SelectTest, EscapeClosesTheWindowAndOtherKeysDoNothing)
{
    open_over_coded(400, 300, 400, 300);
    for (const char* other : {"Enter", "q", " ", "Backspace"})
        key(other);
    settle();
    EXPECT_TRUE(window_open());
    key("Escape");
    EXPECT_TRUE(wait_closed());
    EXPECT_TRUE(calls_of("open_card").empty());
}

} // namespace
