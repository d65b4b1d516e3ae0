#pragma once

// What the hand sends to the freeze frame before the selection page can take it: the
// pointer's presses, moves and releases, kept so that the page can be given them once it
// is ready, and the rectangle they make, for the freeze frame to draw meanwhile. The
// rules are the selection page's own: a press starts a drag, the first move shows a
// rectangle between the press and the pointer, both kept inside the window, and a release
// ends the drag and leaves the last rectangle drawn.

#include "base/geometry.h"
#include "base/pointer_event.h"

#include <optional>
#include <vector>

namespace vm {

class HandOver {
  public:
    // `window`: the rectangle the selection window covers, physical pixels.
    explicit HandOver(Rect window) : m_window(window) {}

    void record(const PointerEvent&);

    // The rectangle the page would draw now, relative to the window and inside it, in
    // physical pixels; none before the first move of a drag.
    std::optional<Rect> selection() const { return m_selection; }
    // Whether a button is held: a drag under way.
    bool dragging() const { return m_start.has_value(); }

    // The events recorded since the last call, relative to the window, for the page.
    // Moves between two other events are left out but for the last one, and a release
    // away from the last position is preceded by a move to it, since the page takes its
    // rectangle from the last move.
    std::vector<PointerEvent> take_pending();
    bool has_pending() const { return !m_pending.empty(); }

  private:
    Rect m_window;
    std::vector<PointerEvent> m_pending; // relative to the window
    std::optional<PointerEvent> m_start; // while a button is held
    PointerEvent m_last_position;
    std::optional<Rect> m_selection;
};

} // namespace vm
