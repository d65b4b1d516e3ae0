/*
 * Checks how window rectangles in desktop coordinates become rectangles relative to one monitor.
 * Each window is cut to the monitor's area and then moved by the monitor's corner; one with no
 * area left is dropped, and the others keep their order.
 */
#include "capture/core/captured_windows.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using vm::Rect;

namespace {

TEST(CapturedWindows, WindowsAreClippedToTheMonitorAndMovedToItsCorner)
{
    struct Case {
        const char* name;
        Rect monitor;
        Rect window;
        std::optional<Rect> on; // none: left out
    };
    // The second monitor has a negative corner, so subtracting it adds: a window at -1000, -100
    // lands at 280, 100.
    const Rect right_of_origin{1920, 0, 1280, 1024};
    const Rect left_of_origin{-1280, -200, 1280, 1024};
    // A window from x = 1800 to 2200 keeps only 1920 to 2200, so it starts at 0 and is 280 wide.
    // One that ends exactly at 1920 shares no pixel with the monitor.
    const Case cases[] = {
        {"wholly on it", right_of_origin, {2000, 100, 400, 300}, Rect{80, 100, 400, 300}},
        {"reaching past its right edge", right_of_origin, {3000, 100, 400, 300}, Rect{1080, 100, 200, 300}},
        {"reaching onto it from the monitor on its left",
         right_of_origin,
         {1800, 50, 400, 300},
         Rect{0, 50, 280, 300}},
        {"reaching past its top and bottom", right_of_origin, {2000, -20, 100, 1100}, Rect{80, 0, 100, 1024}},
        {"larger than it on every side", left_of_origin, {-1500, -300, 2000, 2000}, Rect{0, 0, 1280, 1024}},
        {"on a monitor left of and above the origin",
         left_of_origin,
         {-1000, -100, 50, 60},
         Rect{280, 100, 50, 60}},
        {"touching its left edge from outside", right_of_origin, {1520, 0, 400, 300}, std::nullopt},
        {"on another monitor", right_of_origin, {100, 100, 400, 300}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto on = vm::windows_on(c.monitor, std::vector<Rect>{c.window});
        ASSERT_EQ(on.size(), c.on ? 1u : 0u);
        if (c.on) {
            EXPECT_EQ(on[0], *c.on);
        }
    }
}

TEST(CapturedWindows, TheStackingOrderIsKept)
{
    const Rect monitor{0, 0, 1920, 1080};
    std::vector<Rect> stacked{
        {0, 0, 1920, 1080}, {5000, 0, 10, 10}, {100, 100, 300, 200}, {200, 150, 300, 200}};
    auto on = vm::windows_on(monitor, stacked);
    EXPECT_EQ(on, (std::vector<Rect>{stacked[0], stacked[2], stacked[3]}));
}

} // namespace
