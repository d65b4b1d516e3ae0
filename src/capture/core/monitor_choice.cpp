#include "capture/core/monitor_choice.h"

#include <cmath>
#include <limits>

namespace vm {

int32_t to_i32(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    if (value <= low)
        return std::numeric_limits<int32_t>::min();
    if (value >= high)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::trunc(value));
}

std::optional<Rect> primary_monitor(std::span<const Monitor> monitors)
{
    for (const auto& monitor : monitors) {
        if (monitor.primary)
            return monitor.rect;
    }
    return monitor_at(monitors, 0, 0);
}

Result<Rect> choose_target(std::optional<Rect> at_pointer, std::optional<Rect> primary)
{
    if (at_pointer)
        return *at_pointer;
    if (primary)
        return *primary;
    return Error::from("no monitor");
}

Result<Rect> choose_target(std::span<const Monitor> monitors, double x, double y)
{
    auto const at_pointer = monitor_at(monitors, to_i32(x), to_i32(y));
    auto const primary = primary_monitor(monitors);
    return choose_target(at_pointer, primary);
}

} // namespace vm
