#include "platform/gtk/xembed_icon.h"

#include <gdk/gdkx.h>

// GtkStatusIcon is deprecated since GTK 3.14 without a replacement on X11, where it is
// still the one way into an XEmbed tray. The warnings stay off in this file only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vm::gtk {

namespace {

bool opens_menu(const GdkEventButton* event)
{
    return event->button == GDK_BUTTON_PRIMARY || event->button == GDK_BUTTON_SECONDARY;
}

} // namespace

XembedIcon::XembedIcon(std::string name, std::string tooltip, GdkPixbuf* pixbuf, PopupMenu& menu)
    : m_name(std::move(name)), m_tooltip(std::move(tooltip)), m_pixbuf(GObjectPtr<GdkPixbuf>::ref(pixbuf)),
      m_menu(menu)
{
}

XembedIcon::~XembedIcon()
{
    if (m_icon)
        g_signal_handlers_disconnect_by_data(m_icon.get(), this);
}

void XembedIcon::set_visible(bool visible)
{
    // XEmbed trays exist on X11 only; elsewhere the StatusNotifierItem is the one icon.
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return;
    if (!m_icon && !visible)
        return;
    if (!m_icon) {
        // A new status icon docks itself at once, so it is made only when wanted: made
        // hidden, it would dock a first window, take it back and dock a second, and GDK
        // loses count of that window's frozen updates.
        m_icon = GObjectPtr<GtkStatusIcon>::take(gtk_status_icon_new_from_pixbuf(m_pixbuf.get()));
        gtk_status_icon_set_title(m_icon.get(), m_tooltip.c_str());
        gtk_status_icon_set_tooltip_text(m_icon.get(), m_tooltip.c_str());
        g_signal_connect(m_icon.get(), "button-press-event", G_CALLBACK(on_button_press), this);
        g_signal_connect(m_icon.get(), "button-release-event", G_CALLBACK(on_button_release), this);
        g_signal_connect(m_icon.get(), "popup-menu", G_CALLBACK(on_popup_menu), this);
    } else {
        gtk_status_icon_set_visible(m_icon.get(), visible);
    }
    if (visible)
        name_window();
}

// Trays sort and remember icons by the window's WM_CLASS. gtk_status_icon_set_name
// would re-create a window that exists, which is the double docking above; the class
// is written on the window GTK made instead, every time it makes one.
void XembedIcon::name_window()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    GdkWindow* window =
        gdk_x11_window_lookup_for_display(display, gtk_status_icon_get_x11_window_id(m_icon.get()));
    if (!window)
        return;
    std::string wm_class = m_name + '\0' + m_name + '\0';
    gdk_property_change(window, gdk_atom_intern_static_string("WM_CLASS"),
                        gdk_atom_intern_static_string("STRING"), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(wm_class.data()), int(wm_class.size()));
}

// The menu opens on the release of either button, never on the press: a menu that opened
// on the press could take the release as a choice of the item under the pointer.
gboolean XembedIcon::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer) noexcept
{
    return opens_menu(event);
}

gboolean XembedIcon::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) noexcept
{
    if (!opens_menu(event))
        return FALSE;
    static_cast<XembedIcon*>(self)->m_menu.popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
    return TRUE;
}

// The keyboard's menu key on a focused tray icon.
void XembedIcon::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self) noexcept
{
    static_cast<XembedIcon*>(self)->m_menu.popup_at_pointer(nullptr);
}

} // namespace vm::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
