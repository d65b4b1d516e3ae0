#pragma once

// What this session offers for a capture (session_choice.h): read from the connection's
// globals and asked of the D-Bus session, once, at start.

#include "platform/wayland/session_choice.h"

namespace vm::wayland {

class Connection;

SessionOffers read_offers(const Connection&);

} // namespace vm::wayland
