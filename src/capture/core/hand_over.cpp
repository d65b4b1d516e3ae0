#include "capture/core/hand_over.h"

#include <algorithm>
#include <cstdlib>

namespace vm {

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
            m_selection = Rect{std::min(m_start->x, event.x), std::min(m_start->y, event.y),
                               uint32_t(std::abs(int64_t(event.x) - m_start->x)),
                               uint32_t(std::abs(int64_t(event.y) - m_start->y))};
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
