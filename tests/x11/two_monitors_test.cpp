// Monitors and grabs on Xorg's dummy driver with two monitors (two-monitors.conf):
// DUMMY0 1920x1080+0+0 primary and DUMMY1 1280x1024+1920+0 on a 3200x1080 screen.

#include "capture/core/monitor_choice.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screen_grab.h"
#include "x11_test_support.h"

using namespace vm;

namespace {

// The monitors meet at x = 1920: column 1919 is the last of the left one. The right one is 56 rows
// shorter, so below y = 1023 its columns belong to no monitor.
const Rect left{0, 0, 1920, 1080};
const Rect right{1920, 0, 1280, 1024};

class TwoMonitors : public ::testing::Test {
  protected:
    void SetUp() override
    {
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr) << "no X display";
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, when the connection may be
        // null.
        if (m_display)
            XCloseDisplay(m_display);
    }

    Display* m_display = nullptr;
};

} // namespace

TEST_F(TwoMonitors, ListsBothWithThePrimaryFlagged)
{
    auto monitors = x11::list_monitors(m_display);
    ASSERT_FALSE(monitors.is_error()) << monitors.error().text;
    // Fatal, because the checks below index both entries.
    ASSERT_EQ(monitors.value().size(), 2u);
    EXPECT_EQ(monitors.value()[0].rect, left);
    EXPECT_TRUE(monitors.value()[0].primary);
    EXPECT_EQ(monitors.value()[0].name, "DUMMY0");
    EXPECT_EQ(monitors.value()[1].rect, right);
    EXPECT_FALSE(monitors.value()[1].primary);
    EXPECT_EQ(monitors.value()[1].name, "DUMMY1");
}

TEST_F(TwoMonitors, ThePointerChoosesTheMonitorUnderIt)
{
    auto monitors = x11::list_monitors(m_display);
    ASSERT_FALSE(monitors.is_error()) << monitors.error().text;
    struct Case {
        const char* scenario;
        int x, y;
        Rect expected;
    };
    // The cases sit on both sides of the shared edge and on the last pixel of the second monitor,
    // where an off-by-one in the bounds would show.
    Case const cases[] = {
        {"on the primary", 100, 100, left},
        {"last column of the primary", 1919, 500, left},
        {"first column of the second monitor", 1920, 0, right},
        {"bottom right of the second monitor", 3199, 1023, right},
    };
    for (const auto& c : cases) {
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, c.x, c.y);
        XSync(m_display, False);
        // Reading the position back first separates a pointer that did not arrive from a wrong
        // choice of monitor.
        auto pointer = x11::pointer_position(m_display);
        ASSERT_FALSE(pointer.is_error()) << pointer.error().text;
        auto [x, y] = pointer.value();
        EXPECT_EQ(x, c.x) << c.scenario;
        EXPECT_EQ(y, c.y) << c.scenario;

        auto target = choose_target(monitors.value(), x, y);
        ASSERT_FALSE(target.is_error()) << c.scenario << ": " << target.error().text;
        EXPECT_EQ(target.value().rect, c.expected) << c.scenario;
    }
}

TEST_F(TwoMonitors, CornerOutsideEveryMonitor)
{
    // The server keeps the pointer out of this corner, but a lookup there must still find
    // nothing rather than the nearest monitor, and the capture covers the primary one.
    auto monitors = x11::list_monitors(m_display);
    ASSERT_FALSE(monitors.is_error()) << monitors.error().text;
    // x = 2500 lies within the right monitor's columns, but y = 1050 is past its last row, 1023.
    // No monitor contains the point, so the choice falls back to the primary.
    auto target = choose_target(monitors.value(), 2500, 1050);
    EXPECT_FALSE(monitor_at(monitors.value(), 2500, 1050));
    ASSERT_FALSE(target.is_error()) << target.error().text;
    EXPECT_EQ(target.value().rect, left);
}

TEST_F(TwoMonitors, GrabOfTheSecondMonitorHoldsItsPixels)
{
    test::paint_root_pattern(m_display);
    auto grabbed = x11::grab_rect(m_display, right);
    ASSERT_FALSE(grabbed.is_error()) << grabbed.error().text;
    EXPECT_EQ(grabbed.value().width(), 1280u);
    EXPECT_EQ(grabbed.value().height(), 1024u);
    // The pattern is 251 wide and 1920 % 251 = 163, so the first pixel here has red 163. A grab
    // taken from the root's origin would have red 0 there and fail at once.
    EXPECT_EQ(test::first_mismatch(grabbed.value().pixels(), 1920, 0, 1280, 1024), "");
}
