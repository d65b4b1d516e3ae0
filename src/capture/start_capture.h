#pragma once

#include "capture/core/capture_flow.h"
#include "shell/app.h"

namespace vm {

// The capture entry behind the tray's "Capture", the hotkey and `vellumark --capture`:
// freezes the monitor under the pointer and opens the selection window over it once its
// picture has come. A failure leaves its one line on stderr; `done`, where given, is told
// the outcome as well (see CaptureFlow::start).
void start_capture(shell::App&, CaptureDone done = {});

// Readies what the first capture shows, once the program is up.
void prepare_captures(shell::App&);

} // namespace vm
