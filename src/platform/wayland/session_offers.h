#pragma once

// What this session offers for a capture (session_choice.h): read from the connection's
// globals and asked of the D-Bus session, once, at start.

#include "platform/wayland/session_choice.h"

namespace vm::wayland {

class Connection;

SessionOffers read_offers(const Connection&);

// Whether KWin serves its screenshot interface on the session bus: the bus's part of the
// offers, which needs no connection to the compositor.
bool kwin_screenshot_offered();
// Whether GNOME Shell's screenshot service is on the session bus, likewise.
bool gnome_shell_offered();

} // namespace vm::wayland
