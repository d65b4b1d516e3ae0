#pragma once

// The desktop portal's screenshot (org.freedesktop.portal.Screenshot), the one grab GNOME
// Shell serves to an ordinary program: the whole desktop in one PNG file that the portal
// writes and the caller removes. Not interactive: GNOME asks the user once whether
// Vellumark may take screenshots and remembers the answer; the first capture may show
// its dialog.

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vm::wayland {

using PortalShotDone = std::function<void(Result<std::vector<uint8_t>>)>;

// Asks for the picture; `done` runs once, from the main loop, with the PNG file's bytes
// (the file itself already removed) or the reason there are none. Dropping the handle
// leaves `done` uncalled.
std::shared_ptr<void> portal_screenshot(PortalShotDone done);

} // namespace vm::wayland
