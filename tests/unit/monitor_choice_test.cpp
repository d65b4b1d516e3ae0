/*
 * Checks how a pointer position is turned into a choice of monitor, on made-up desktop layouts.
 * The steps are tested apart, to_i32 for the coordinates, monitor_at for the hit and
 * primary_monitor for the fallback, and then together through choose_target. Results are compared
 * by rectangle, with rect_of turning a missing monitor into an empty optional, so the rectangles
 * within a layout have to differ.
 */
#include "capture/core/monitor_choice.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

using vm::Monitor;
using vm::Rect;

namespace vm {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// Rect. Negative offsets bring their own sign: the monitor at (-1280, -200) prints as
// 1280x1024-1280-200, the one at the origin as 1920x1080+0+0.
static void PrintTo(const Rect& rect, std::ostream* out)
{
    *out << rect.width << "x" << rect.height << (rect.x < 0 ? "" : "+") << rect.x << (rect.y < 0 ? "" : "+")
         << rect.y;
}

} // namespace vm

namespace {

constexpr int32_t i32_min = std::numeric_limits<int32_t>::min();
constexpr int32_t i32_max = std::numeric_limits<int32_t>::max();

const Rect left_1080p{0, 0, 1920, 1080};
// Shares the edge x = 1920 with left_1080p but is 56 rows shorter, which leaves a corner of the
// desktop, from y = 1024 down, on no monitor.
const Rect right_1024{1920, 0, 1280, 1024};
// Covers x from -1280 to -1 and y from -200 to 823, so the pixel (-1, 0) is on it and (0, 0) is
// not.
const Rect left_of_origin{-1280, -200, 1280, 1024};
const Rect above_origin{0, -1440, 2560, 1440};

// Copies the rectangle out, so a null pointer and a found monitor can go through one comparison.
std::optional<Rect> rect_of(const Monitor* monitor)
{
    return monitor ? std::optional(monitor->rect) : std::nullopt;
}

std::vector<Monitor> side_by_side()
{
    return {{left_1080p, true, "DUMMY0"}, {right_1024, false, "DUMMY1"}};
}

} // namespace

TEST(ToI32, DropsFractionClampsAndReadsNanAsZero)
{
    struct Case {
        double in;
        int32_t out;
    };
    // Fractions are cut towards zero, so -1280.7 gives -1280 and not -1281. Converting an
    // out-of-range double or a NaN to an integer is undefined in C++, so those inputs have to be
    // caught before the cast.
    Case const cases[] = {
        {0.0, 0},
        {1919.99, 1919},
        {-0.5, 0},
        {-1280.7, -1280},
        {2147483647.9, i32_max},
        {1e300, i32_max},
        {-1e300, i32_min},
        {std::numeric_limits<double>::infinity(), i32_max},
        {-std::numeric_limits<double>::infinity(), i32_min},
        {std::nan(""), 0},
        {-2147483648.0, i32_min},
        {-2147483649.0, i32_min},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vm::to_i32(c.in), c.out) << "input " << c.in;
}

TEST(MonitorAt, FindsTheContainingMonitorWithExclusiveFarEdges)
{
    auto const monitors = side_by_side();
    struct Case {
        const char* scenario;
        int32_t x, y;
        std::optional<Rect> expected;
    };
    // The far edges are exclusive: the left monitor ends with pixel 1919, and the right one with
    // 1920 + 1280 - 1 = 3199.
    Case const cases[] = {
        {"origin", 0, 0, left_1080p},
        {"last pixel of the left monitor", 1919, 1079, left_1080p},
        {"left edge of the right monitor", 1920, 0, right_1024},
        {"last pixel of the right monitor", 3199, 1023, right_1024},
        {"below the shorter right monitor", 2000, 1050, std::nullopt},
        {"past the right edge", 3200, 10, std::nullopt},
        {"above the desktop", 10, -1, std::nullopt},
        {"far outside", i32_min, i32_max, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rect_of(vm::monitor_at(monitors, c.x, c.y)), c.expected) << c.scenario;
}

TEST(MonitorAt, HandlesMonitorsWithNegativeCoordinates)
{
    std::vector<Monitor> const monitors{
        {left_1080p, true, "main"}, {left_of_origin, false, "left"}, {above_origin, false, "top"}};
    EXPECT_EQ(rect_of(vm::monitor_at(monitors, -1, 0)), left_of_origin);
    EXPECT_EQ(rect_of(vm::monitor_at(monitors, -1280, -200)), left_of_origin);
    EXPECT_EQ(rect_of(vm::monitor_at(monitors, -1281, 0)), std::nullopt);
    EXPECT_EQ(rect_of(vm::monitor_at(monitors, 5, -1)), above_origin);
    EXPECT_EQ(rect_of(vm::monitor_at(monitors, 2559, -1440)), above_origin);
    EXPECT_EQ(rect_of(vm::monitor_at(monitors, 0, 0)), left_1080p);
}

TEST(MonitorAt, HugeMonitorDoesNotOverflow)
{
    // The far edge is 2147483637 + 4294967295 = 6442450932, beyond 32 bits. Cut to 32 bits the sum
    // would be 2147483636, left of the near edge, and no point would be inside.
    std::vector<Monitor> const monitors{
        {Rect{i32_max - 10, i32_max - 10, 0xffffffffu, 0xffffffffu}, false, "x"}};
    EXPECT_TRUE(vm::monitor_at(monitors, i32_max, i32_max));
    EXPECT_FALSE(vm::monitor_at(monitors, i32_max - 11, i32_max));
}

TEST(PrimaryMonitor, PrefersTheFlagThenTheDesktopOrigin)
{
    struct Case {
        const char* scenario;
        std::vector<Monitor> monitors;
        std::optional<Rect> expected;
    };
    // The flagged monitor wins in the first case although the other one is at the origin. Without
    // a flag the origin decides, not the place in the list.
    Case const cases[] = {
        {"flagged second monitor", {{left_1080p, false, "a"}, {right_1024, true, "b"}}, right_1024},
        {"no flag: the one at the origin", {{right_1024, false, "b"}, {left_1080p, false, "a"}}, left_1080p},
        {"no flag, nothing at the origin", {{right_1024, false, "b"}}, std::nullopt},
        {"no monitors", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rect_of(vm::primary_monitor(c.monitors)), c.expected) << c.scenario;
}

TEST(ChooseTarget, PointerMonitorThenPrimaryThenNoMonitor)
{
    auto const monitors = side_by_side();
    struct Case {
        const char* scenario;
        std::vector<Monitor> monitors;
        double x, y;
        std::optional<Rect> expected; // none: "no monitor"
    };
    // The fraction goes before the lookup: 1919.9 becomes 1919 and stays on the left monitor, and
    // -0.5 - 1 = -1.5 becomes -1, on the monitor left of the origin. A plain -0.5 would become 0
    // and hit the primary.
    Case const cases[] = {
        {"pointer on the second monitor", monitors, 2500.0, 500.0, right_1024},
        {"pointer on the primary", monitors, 10.0, 10.0, left_1080p},
        {"fraction dropped on the shared edge", monitors, 1919.9, 0.0, left_1080p},
        {"pointer in the dead corner falls back to primary", monitors, 2500.0, 1050.0, left_1080p},
        {"NaN pointer reads as the origin", monitors, std::nan(""), std::nan(""), left_1080p},
        {"huge pointer falls back to primary", monitors, 1e20, -1e20, left_1080p},
        {"monitor left of the primary",
         {{left_1080p, true, "a"}, {left_of_origin, false, "b"}},
         -0.5 - 1,
         0.0,
         left_of_origin},
        {"nothing under the pointer and no primary", {{right_1024, false, "b"}}, 0.0, 0.0, std::nullopt},
        {"no monitors at all", {}, 0.0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = vm::choose_target(c.monitors, c.x, c.y);
        // The expected rectangle decides which half of the result may be read, the value or the
        // error.
        if (c.expected) {
            ASSERT_FALSE(result.is_error()) << c.scenario << ": " << result.error().text;
            EXPECT_EQ(result.value().rect, *c.expected) << c.scenario;
        } else {
            ASSERT_TRUE(result.is_error()) << c.scenario;
            EXPECT_EQ(result.error().text, "no monitor") << c.scenario;
        }
    }
}
