#pragma once

// The tray menu as both kinds of tray show it: the items, checked once, with their
// accelerator hints parsed.

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::gtk {

struct TrayMenuItem;

struct Accelerator {
    // In the order written, by their dbusmenu names: "Control", "Shift", "Alt", "Super".
    std::vector<std::string> modifiers;
    std::string key; // "S", "5", "F12", "Print"
};

// Reads "ctrl+shift+s": modifiers first, one key last, case-insensitive.
Result<Accelerator> parse_accelerator(std::string_view);

// The hint beside an item's text, "Ctrl+Shift+S".
std::string accelerator_label(const Accelerator&);

struct MenuEntry {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<Accelerator> accelerator;
};

Result<std::vector<MenuEntry>> make_menu_entries(const std::vector<TrayMenuItem>&);

} // namespace vm::gtk
