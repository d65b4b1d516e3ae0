#pragma once

// KWin's own grab, org.kde.KWin.ScreenShot2 on the session bus: one output at its full
// resolution, the pixels written into a pipe this side hands over. KWin serves it only to
// a program whose installed desktop entry declares
// X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2, found by the full path of the
// program's executable in the entry's Exec line; any other caller is refused, and the
// refusal names that.
//
// Where the pointer is, KWin does not tell a client without a surface under it; it tells
// its active output (org.kde.KWin.activeOutputName), which follows the pointer unless the
// user has set "Active screen follows mouse" off, in which case it follows the focused
// window.

#include "base/result.h"
#include "platform/wayland/grab_source.h"

#include <functional>
#include <string>

namespace vm::wayland {

// Grabs through ScreenShot2; each frame is copied into the connection's shared memory, so
// that the frozen screen shows it as it would show the compositor's own copy.
StartGrab kwin_grabs();

// The name of KWin's active output, answered from the main loop.
void kwin_active_output(std::function<void(Result<std::string>)>);

// The text of KWin's refusal for a caller its desktop entries do not allow.
std::string kwin_refusal_text(const std::string& executable);

} // namespace vm::wayland
