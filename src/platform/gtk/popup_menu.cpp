#include "platform/gtk/popup_menu.h"

namespace vm::gtk {

namespace {

// GtkAccelLabel would print the hint as "Shift+Ctrl+S"; the menu shows it in the order
// people write it, dimmed the way themes dim accelerators.
GtkWidget* item_with_hint(const std::string& text, const std::string& hint)
{
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    GtkWidget* accel = gtk_label_new(hint.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(accel), "dim-label");
    gtk_container_add(GTK_CONTAINER(box), label);
    gtk_container_add(GTK_CONTAINER(box), accel);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

} // namespace

PopupMenu::PopupMenu(const std::vector<TrayMenuItem>& entries, std::function<void(size_t)> on_chosen)
    : m_menu(GObjectPtr<GtkWidget>::ref_sink(gtk_menu_new())), m_on_chosen(std::move(on_chosen))
{
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        GtkWidget* item = entry.accelerator ? item_with_hint(entry.text, describe(*entry.accelerator))
                                            : gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        auto& slot = m_slots.emplace_back(std::make_unique<Slot>(Slot{this, i}));
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), slot.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.get()), item);
    }
    gtk_widget_show_all(m_menu.get());
}

PopupMenu::~PopupMenu()
{
    gtk_widget_destroy(m_menu.get());
}

void PopupMenu::popup_at_pointer(const GdkEvent* trigger)
{
    gtk_menu_popup_at_pointer(GTK_MENU(m_menu.get()), trigger);
}

void PopupMenu::popup_at(int x, int y)
{
    GdkWindow* root = gdk_get_default_root_window();
    int scale = gdk_window_get_scale_factor(root);
    GdkRectangle point{x / scale, y / scale, 1, 1};
    // A request over D-Bus comes with no input event, but the menu's pointer and keyboard
    // grabs need one to name the device; a click at the point stands in for it.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x = trigger->button.x_root = point.x;
    trigger->button.y = trigger->button.y_root = point.y;
    gdk_event_set_device(trigger,
                         gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(root))));
    gtk_menu_popup_at_rect(GTK_MENU(m_menu.get()), root, &point, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

void PopupMenu::on_activate(GtkMenuItem*, gpointer data) noexcept
{
    auto* slot = static_cast<Slot*>(data);
    GtkWidget* menu = slot->menu->m_menu.get();
    // GTK takes the menu down before it activates an item; make sure of it all the same,
    // and wait until the X server has unmapped it.
    gtk_menu_popdown(GTK_MENU(menu));
    gdk_display_sync(gtk_widget_get_display(menu));
    slot->menu->m_on_chosen(slot->index);
}

} // namespace vm::gtk
