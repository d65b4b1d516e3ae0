/*
 * Clips desktop windows to one monitor, shifts them to its corner, and turns a recorded set into
 * JSON for the page.
 */
#include "capture/core/captured_windows.h"

#include <algorithm>
#include <cstdint>

namespace vm {

std::vector<Rect> windows_on(Rect monitor, std::span<const Rect> desktop_windows)
{
    std::vector<Rect> on;
    // Widened first, because a 32-bit position plus a width could wrap.
    int64_t const right = int64_t(monitor.x) + monitor.width;
    int64_t const bottom = int64_t(monitor.y) + monitor.height;
    for (auto const& window : desktop_windows) {
        int64_t const left = std::max<int64_t>(window.x, monitor.x);
        int64_t const top = std::max<int64_t>(window.y, monitor.y);
        int64_t const window_right = std::min<int64_t>(int64_t(window.x) + window.width, right);
        int64_t const window_bottom = std::min<int64_t>(int64_t(window.y) + window.height, bottom);
        // Windows that only touch the monitor's edge, or have no area, are dropped too.
        if (window_right <= left || window_bottom <= top)
            continue;
        // With a monitor at x 1920, 1920 wide, a window at x 1800, 400 wide, spans 1920 to 2200
        // after clipping and becomes x 0, width 280.
        on.push_back(Rect{int32_t(left - monitor.x), int32_t(top - monitor.y), uint32_t(window_right - left),
                          uint32_t(window_bottom - top)});
    }
    return on;
}

json::Value windows_json(const CapturedWindows& captured)
{
    json::Array list;
    list.reserve(captured.windows.size());
    for (auto const& window : captured.windows)
        list.emplace_back(
            json::Array{double(window.x), double(window.y), double(window.width), double(window.height)});
    return json::Object{{"pointer", json::Array{captured.pointer_x, captured.pointer_y}},
                        {"windows", std::move(list)}};
}

} // namespace vm
