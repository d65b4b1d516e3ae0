/*
 * Picks the monitor to capture by trying the pointer's pixel, then the primary flag, then the
 * desktop origin.
 */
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
    // Limits are handled before the cast, which is undefined for a double outside the target's
    // range. In between, truncation goes toward zero, so -1.5 becomes -1.
    if (value <= low)
        return std::numeric_limits<int32_t>::min();
    if (value >= high)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::trunc(value));
}

const Monitor* primary_monitor(std::span<const Monitor> monitors)
{
    for (const auto& monitor : monitors) {
        if (monitor.primary)
            return &monitor;
    }
    // Reached only when no monitor carries the flag.
    return monitor_at(monitors, 0, 0);
}

Result<Monitor> choose_target(std::span<const Monitor> monitors, double x, double y)
{
    if (const auto* at_pointer = monitor_at(monitors, to_i32(x), to_i32(y)))
        return *at_pointer;
    if (const auto* primary = primary_monitor(monitors))
        return *primary;
    return Error::from("no monitor");
}

} // namespace vm
