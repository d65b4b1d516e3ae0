#pragma once

// The tray menu as both kinds of tray show it.

#include "base/hotkey_text.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <vector>

namespace vm::gtk {

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    // A hint shown beside the text ("Ctrl+Shift+S"), or none.
    std::optional<Hotkey> accelerator;
};

// At least one item, each with an id and a text, and no id twice.
Result<void> check_menu(const std::vector<TrayMenuItem>&);

} // namespace vm::gtk
