#pragma once

// Captures asked for by other programs: the running instance offers the Capture call on
// the session bus (remote/remote_client.h makes it).

#include "base/result.h"
#include "remote/remote_client.h"
#include "shell/app.h"

#include <gio/gio.h>

namespace vm {

// Offers the Capture call on the bus for as long as the program runs.
Result<void> offer_remote_capture(shell::App&, GDBusConnection*);

} // namespace vm
