#pragma once

#include "base/result.h"
#include "shell/app.h"

namespace vm {

// The capture entry behind the tray's "Capture" and the hotkey: freezes the monitor
// under the pointer and opens the selection window over it.
Result<void> start_capture(shell::App&);

// Readies what the first capture shows, once the program is up.
void prepare_captures(shell::App&);

} // namespace vm
