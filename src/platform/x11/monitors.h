#pragma once

// Monitors and the pointer, in root window coordinates (physical pixels).

#include "base/geometry.h"
#include "base/monitor.h"
#include "base/result.h"
#include "platform/x11/xlib_fwd.h"

#include <utility>
#include <vector>

namespace vm::x11 {

// The active RandR 1.5 monitors of the default screen, primary flagged.
Result<std::vector<Monitor>> list_monitors(Display*);

Result<std::pair<double, double>> pointer_position(Display*);

} // namespace vm::x11
