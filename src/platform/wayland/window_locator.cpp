/*
 * Puts a transparent toplevel window on each monitor of the default GDK display and waits for the
 * pointer to enter or move in one of them. Each window's signal handlers get a raw pointer to its
 * Cover, which leads back to the callback they all share and holds the monitor's geometry. The
 * first event takes that callback out, so later events do nothing, though the windows stay up
 * until the destructor runs.
 */
#include "platform/wayland/window_locator.h"

#include <gtk/gtk.h>
#include <utility>

namespace vm::wayland {

struct WindowLocator::Cover {
    WindowLocator* owner;
    GtkWidget* window;
    GdkRectangle output;
};

namespace {

gboolean clear(GtkWidget*, cairo_t* cr, gpointer) noexcept
{
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    // SOURCE replaces the pixels, alpha included; with the default OVER, painting at alpha 0 would
    // change nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return TRUE;
}

} // namespace

WindowLocator::WindowLocator(Found found) : m_found(std::move(found))
{
    GdkDisplay* display = gdk_display_get_default();
    // Without a default display no window is made, and the callback never runs.
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        auto cover = std::make_unique<Cover>();
        cover->owner = this;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &cover->output);
        cover->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(cover->window);
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        // It must not take the keyboard from the window the user works in: the capture's
        // own window takes it when it shows.
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_widget_set_app_paintable(cover->window, TRUE);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(cover->window)))
            gtk_widget_set_visual(cover->window, visual);
        g_signal_connect(cover->window, "draw", G_CALLBACK(clear), nullptr);
        gtk_widget_add_events(cover->window, GDK_ENTER_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
        auto on_pointer = +[](GtkWidget*, GdkEvent* event, gpointer data) noexcept -> gboolean {
            auto* cover = static_cast<Cover*>(data);
            double x = 0, y = 0;
            gdk_event_get_coords(event, &x, &y);
            // Moved to a local first, the callback runs at most once and outlives this object
            // should it delete it.
            if (auto found = std::exchange(cover->owner->m_found, nullptr))
                found(cover->output.x, cover->output.y, x, y);
            return FALSE;
        };
        // The pointer stays valid after the move into m_covers, since only the unique_ptr moves.
        g_signal_connect(cover->window, "enter-notify-event", G_CALLBACK(on_pointer), cover.get());
        g_signal_connect(cover->window, "motion-notify-event", G_CALLBACK(on_pointer), cover.get());
        gtk_widget_show_all(cover->window);
        gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(cover->window), i);
        m_covers.push_back(std::move(cover));
    }
}

WindowLocator::~WindowLocator()
{
    for (auto& cover : m_covers)
        gtk_widget_destroy(cover->window);
}

} // namespace vm::wayland
