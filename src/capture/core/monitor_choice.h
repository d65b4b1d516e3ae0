#pragma once

// Which monitor a capture covers. Pure geometry: the platform layer lists the monitors
// and reads the pointer, this decides.

#include "base/geometry.h"
#include "base/monitor.h"
#include "base/result.h"

#include <cstdint>
#include <span>

namespace vm {

// Pointer coordinates arrive as doubles; monitors are looked up at whole pixels. The
// fraction is dropped, values beyond the 32-bit range are clamped and NaN reads as 0.
int32_t to_i32(double);

// The monitor flagged primary, or else the one that contains the desktop origin; none if
// neither is there.
const Monitor* primary_monitor(std::span<const Monitor>);

// The monitor under the pointer if there is one, else the primary monitor, else the
// error "no monitor". A failed lookup is passed in as no monitors.
Result<Monitor> choose_target(std::span<const Monitor>, double x, double y);

} // namespace vm
