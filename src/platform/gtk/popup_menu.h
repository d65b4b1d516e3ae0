#pragma once

// The tray menu as a GtkMenu: what the XEmbed icon opens, and what an SNI host gets when
// it asks the item to show its own menu.

#include "base/result.h"
#include "gobject/gobject_ptr.h"
#include "platform/gtk/tray_menu.h"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <vector>

namespace vm::gtk {

class PopupMenu {
  public:
    // on_chosen gets the index of the chosen entry once the menu is unmapped and the X
    // server has processed that.
    PopupMenu(const std::vector<TrayMenuItem>&, std::function<void(size_t index)> on_chosen);
    ~PopupMenu();

    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    // At the pointer, for the button event that opens it.
    void popup_at_pointer(const GdkEvent* trigger);
    // At a point of the desktop, in physical pixels.
    void popup_at(int x, int y);

  private:
    struct Slot {
        PopupMenu* menu;
        size_t index;
    };
    static void on_activate(GtkMenuItem*, gpointer slot) noexcept;

    GObjectPtr<GtkWidget> m_menu;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::function<void(size_t)> m_on_chosen;
};

} // namespace vm::gtk
