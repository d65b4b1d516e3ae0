#pragma once

// What starts a capture: the tray menu and the global hotkey.

#include "base/result.h"
#include "platform/x11/hotkey_service.h"
#include "shell/app.h"

#include <optional>
#include <string_view>

namespace vm {

// The setup hook: creates the tray icon with its menu, which shows the hotkey in use
// (none, when none), and offers captures to other programs on the session bus. The
// shell keeps both; this keeps no reference of its own.
Result<void> setup_tray(shell::App&, const std::optional<Hotkey>& hotkey);

void on_tray_menu(shell::App&, std::string_view item_id);
void on_hotkey(shell::App&, const Hotkey&, x11::HotkeyEvent);

} // namespace vm
