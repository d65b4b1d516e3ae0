#include "capture/core/hand_over.h"

#include <algorithm>
#include <cstdlib>

namespace vm {

// The pointer grab reports positions beyond the window, over monitors that are not
// frozen; the page keeps its rectangle inside its window, so the crop is what it shows.
static int32_t within(int32_t position, uint32_t size)
{
    return int32_t(std::clamp<int64_t>(position, 0, size));
}

void HandOver::record(const PointerEvent& at_desktop)
{
    PointerEvent event = at_desktop;
    event.x = int32_t(int64_t(at_desktop.x) - m_window.x);
    event.y = int32_t(int64_t(at_desktop.y) - m_window.y);

    switch (event.type) {
    case PointerEvent::Type::Down:
        // As with pointer events, a second button pressed during a drag starts nothing.
        if (m_start)
            return;
        m_start = event;
        m_last_position = event;
        m_pending.push_back(event);
        return;
    case PointerEvent::Type::Move:
        if (!m_pending.empty() && m_pending.back().type == PointerEvent::Type::Move)
            m_pending.back() = event;
        else
            m_pending.push_back(event);
        m_last_position = event;
        if (m_start) {
            int32_t x0 = within(m_start->x, m_window.width), y0 = within(m_start->y, m_window.height);
            int32_t x1 = within(event.x, m_window.width), y1 = within(event.y, m_window.height);
            m_selection = Rect{std::min(x0, x1), std::min(y0, y1), uint32_t(std::abs(int64_t(x1) - x0)),
                               uint32_t(std::abs(int64_t(y1) - y0))};
        }
        return;
    case PointerEvent::Type::Up:
        if (!m_start || m_start->button != event.button)
            return;
        // A click where the press was moves nothing, as on the page.
        if (m_last_position.x != event.x || m_last_position.y != event.y)
            record({PointerEvent::Type::Move, at_desktop.x, at_desktop.y, event.button});
        m_start.reset();
        m_pending.push_back(event);
        return;
    }
}

std::vector<PointerEvent> HandOver::take_pending()
{
    std::vector<PointerEvent> taken;
    taken.swap(m_pending);
    return taken;
}

} // namespace vm
