#pragma once

// The tray menu exported over com.canonical.dbusmenu (libdbusmenu-glib), for the
// StatusNotifier host that draws it.

#include "gobject/gobject_ptr.h"
#include "platform/gtk/tray_menu.h"

#include <functional>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <memory>
#include <string>
#include <vector>

namespace vm::gtk {

class DbusMenu {
  public:
    // The server finds the shared session bus connection (g_bus_get) on its own.
    DbusMenu(const std::string& path, const std::vector<TrayMenuItem>&,
             std::function<void(size_t index)> on_clicked);
    ~DbusMenu();

    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

  private:
    struct Slot {
        DbusMenu* menu;
        size_t index;
    };
    static void on_activated(DbusmenuMenuitem*, guint timestamp, gpointer slot) noexcept;

    GObjectPtr<DbusmenuServer> m_server;
    GObjectPtr<DbusmenuMenuitem> m_root;
    std::vector<GObjectPtr<DbusmenuMenuitem>> m_items;
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::function<void(size_t)> m_on_clicked;
};

} // namespace vm::gtk
