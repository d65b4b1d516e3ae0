#include "platform/gtk/dbus_menu.h"

namespace vm::gtk {

DbusMenu::DbusMenu(const std::string& path, const std::vector<TrayMenuItem>& entries,
                   std::function<void(size_t)> on_clicked)
    : m_server(GObjectPtr<DbusmenuServer>::take(dbusmenu_server_new(path.c_str()))),
      m_root(GObjectPtr<DbusmenuMenuitem>::take(dbusmenu_menuitem_new())), m_on_clicked(std::move(on_clicked))
{
    dbusmenu_menuitem_property_set(m_root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        auto item = GObjectPtr<DbusmenuMenuitem>::take(dbusmenu_menuitem_new());
        // dbusmenu reads an underscore as a mnemonic mark; a literal one is doubled.
        std::string label;
        for (char c : entry.text)
            label += c == '_' ? std::string("__") : std::string(1, c);
        // The hint goes into the label after a tab, which Qt hosts show as the shortcut
        // column. The `shortcut` property would let GTK hosts (libdbusmenu-gtk) print it
        // themselves, and they print the modifiers in an order of their own,
        // "Shift+Ctrl+S".
        if (entry.accelerator)
            label += "\t" + describe(*entry.accelerator);
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
        dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        auto& slot = m_slots.emplace_back(std::make_unique<Slot>(Slot{this, i}));
        g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                         slot.get());
        dbusmenu_menuitem_child_append(m_root.get(), item.get());
        m_items.push_back(std::move(item));
    }
    dbusmenu_server_set_root(m_server.get(), m_root.get());
}

DbusMenu::~DbusMenu()
{
    for (auto& item : m_items)
        g_signal_handlers_disconnect_matched(item.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_activated), nullptr);
}

void DbusMenu::on_activated(DbusmenuMenuitem*, guint, gpointer data) noexcept
{
    auto* slot = static_cast<Slot*>(data);
    slot->menu->m_on_clicked(slot->index);
}

} // namespace vm::gtk
