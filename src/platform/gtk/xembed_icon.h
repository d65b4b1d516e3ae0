#pragma once

// The tray icon for XEmbed system trays (the _NET_SYSTEM_TRAY protocol), a GtkStatusIcon.
// Nothing is shown until the tray asks for it: wherever no StatusNotifier host shows the
// item.

#include "gobject/gobject_ptr.h"
#include "platform/gtk/popup_menu.h"

#include <gtk/gtk.h>
#include <string>

namespace vm::gtk {

class XembedIcon {
  public:
    XembedIcon(std::string name, std::string tooltip, GdkPixbuf*, PopupMenu&);
    ~XembedIcon();

    XembedIcon(const XembedIcon&) = delete;
    XembedIcon& operator=(const XembedIcon&) = delete;

    void set_visible(bool);

  private:
    void name_window();

    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton*, gpointer self) noexcept;
    static gboolean on_button_release(GtkStatusIcon*, GdkEventButton*, gpointer self) noexcept;
    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self) noexcept;

    std::string m_name;
    std::string m_tooltip;
    GObjectPtr<GdkPixbuf> m_pixbuf;
    PopupMenu& m_menu;
    GObjectPtr<GtkStatusIcon> m_icon; // made when first shown
};

} // namespace vm::gtk
