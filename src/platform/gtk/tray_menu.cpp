#include "platform/gtk/tray_menu.h"

#include "platform/gtk/tray.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <gdk/gdk.h>

namespace vm::gtk {

namespace {

struct Modifier {
    std::string_view written;
    std::string_view name;  // dbusmenu's
    std::string_view label; // beside the menu text
};

constexpr std::array modifiers = {
    Modifier{"ctrl", "Control", "Ctrl"}, Modifier{"control", "Control", "Ctrl"},
    Modifier{"shift", "Shift", "Shift"}, Modifier{"alt", "Alt", "Alt"},
    Modifier{"super", "Super", "Super"},
};

std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Letters are named by their capital, as menus print them; other keys by their X keysym
// name ("F12", "Print", "space").
std::optional<std::string> key_name(std::string_view written)
{
    if (written.size() == 1 && std::isalnum(static_cast<unsigned char>(written[0])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(written[0]))));
    std::string name(written);
    guint keyval = gdk_keyval_from_name(name.c_str());
    if (keyval == GDK_KEY_VoidSymbol) {
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        keyval = gdk_keyval_from_name(name.c_str());
    }
    if (keyval == GDK_KEY_VoidSymbol)
        return std::nullopt;
    return std::string(gdk_keyval_name(keyval));
}

} // namespace

Result<Accelerator> parse_accelerator(std::string_view text)
{
    auto invalid = [&](std::string_view why) {
        return Error::from("invalid accelerator \"" + std::string(text) + "\": " + std::string(why));
    };
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    Accelerator accelerator;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string written = lower(parts[i]);
        auto it = std::ranges::find(modifiers, written, &Modifier::written);
        if (it == modifiers.end())
            return invalid("unknown modifier \"" + std::string(parts[i]) + "\"");
        if (std::ranges::find(accelerator.modifiers, it->name) != accelerator.modifiers.end())
            return invalid("a modifier given twice");
        accelerator.modifiers.emplace_back(it->name);
    }
    auto key = parts.back().empty() ? std::nullopt : key_name(parts.back());
    if (!key)
        return invalid("no key");
    accelerator.key = std::move(*key);
    return accelerator;
}

std::string accelerator_label(const Accelerator& accelerator)
{
    std::string label;
    for (const auto& name : accelerator.modifiers) {
        label += std::ranges::find(modifiers, name, &Modifier::name)->label;
        label += '+';
    }
    return label + accelerator.key;
}

Result<std::vector<MenuEntry>> make_menu_entries(const std::vector<TrayMenuItem>& items)
{
    if (items.empty())
        return Error::from("the tray menu has no items");
    std::vector<MenuEntry> entries;
    for (const auto& item : items) {
        if (item.id.empty() || item.text.empty())
            return Error::from("a tray menu item needs an id and a text");
        if (std::ranges::find(entries, item.id, &MenuEntry::id) != entries.end())
            return Error::from("the tray menu has the id \"" + item.id + "\" twice");
        MenuEntry entry{item.id, item.text, item.enabled, std::nullopt};
        if (!item.accelerator.empty())
            entry.accelerator = TRY(parse_accelerator(item.accelerator));
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace vm::gtk
