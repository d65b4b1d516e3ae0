/*
 * Stops at the first fault in a tray menu, in item order, and returns it as the error.
 */
#include "platform/gtk/tray_menu.h"

#include <algorithm>

namespace vm::gtk {

Result<void> check_menu(const std::vector<TrayMenuItem>& items)
{
    if (items.empty())
        return Error::from("the tray menu has no items");
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->id.empty() || it->text.empty())
            return Error::from("a tray menu item needs an id and a text");
        // The search ends before the item itself, so reaching it means the id is new; with ids a,
        // b, a the third item finds the first.
        if (std::find_if(items.begin(), it, [&](const TrayMenuItem& item) { return item.id == it->id; }) !=
            it)
            return Error::from("the tray menu has the id \"" + it->id + "\" twice");
    }
    return {};
}

} // namespace vm::gtk
