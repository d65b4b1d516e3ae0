#pragma once

// What starts a capture: the tray menu and the global hotkey.

#include "base/hotkey_text.h"
#include "base/result.h"
#include "platform/desktop.h"
#include "shell/app.h"
#include "shell/plugin.h"

#include <memory>
#include <optional>
#include <string_view>

namespace vm {

// The setup hook: creates the tray icon with its menu, which shows the hotkey in use
// (none, when none), and offers captures to other programs on the session bus. The
// shell keeps both; this keeps no reference of its own.
Result<void> setup_tray(shell::App&, const std::optional<Hotkey>& hotkey);

void on_tray_menu(shell::App&, std::string_view item_id);

// The global key, a plugin of the shell: the desktop grabs it while the application is
// built, so that a key held elsewhere stops the start with the key's name.
std::unique_ptr<shell::Plugin> hotkey_trigger(std::shared_ptr<Desktop>, Hotkey);

} // namespace vm
