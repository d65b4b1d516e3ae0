#pragma once

// Captures asked for by other programs: the running instance answers a Capture call on
// the session bus under the application's identifier, and `vellumark --capture` makes
// that call (for desktops where users bind their own shortcut, and for scripts).

#include "base/result.h"
#include "shell/app.h"

namespace vm {

// Offers the Capture call on the session bus for as long as the program runs.
Result<void> offer_remote_capture(shell::App&);

// Asks the running instance for a capture; the error says why it could not.
Result<void> request_remote_capture();

} // namespace vm
