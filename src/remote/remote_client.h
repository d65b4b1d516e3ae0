#pragma once

// The caller's side of captures asked for by other programs: the running instance answers
// a Capture call on the session bus under the application's identifier, and
// `vellumark --capture` makes that call. GIO alone: the small launcher that a desktop's
// own shortcut starts makes the call without loading any toolkit.

#include "base/result.h"
#include "gobject/gobject_ptr.h"

#include <gio/gio.h>

namespace vm {

inline constexpr const char* remote_name = "org.vellumark.Vellumark";
inline constexpr const char* remote_object_path = "/org/vellumark/Vellumark";
inline constexpr const char* remote_interface = "org.vellumark.Vellumark";

// Names the session bus for every library in the process before any of them looks for it.
// Without an address GLib and libdbus start a bus of their own through dbus-launch (X11
// autolaunch), which outlives this program; the bus that a login session keeps at
// $XDG_RUNTIME_DIR/bus is named instead, and where there is none, no bus is.
void pin_session_bus_address();

// The session bus, or the error that says why there is none.
Result<GObjectPtr<GDBusConnection>> session_bus();

// Whether another instance owns the program's name on the session bus.
bool instance_running();

// Asks the running instance for a capture; the error says why it could not.
Result<void> request_remote_capture();

} // namespace vm
