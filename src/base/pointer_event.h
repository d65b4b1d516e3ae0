#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace vm {

// One press, move or release of a pointer button, in physical desktop pixels. `button`
// counts as the web does: 0 the primary button, 1 the middle one, 2 the secondary one.
struct PointerEvent {
    enum class Type { Down, Move, Up };
    Type type = Type::Move;
    int32_t x = 0;
    int32_t y = 0;
    int button = 0;
    // The window system's time of the event (milliseconds, wrapping), 0 where none is
    // known: windows opened in answer to it carry it, so that window managers see them as
    // the user's own doing.
    uint32_t time = 0;

    bool operator==(const PointerEvent&) const = default;
};

// Called exactly once with the pointer's place on the desktop, desktop pixels, or the error
// text: during the call that asked for it, or later from the main loop.
using PointerReply = std::function<void(Result<std::pair<double, double>>)>;

} // namespace vm
