#include "platform/gtk/clipboard.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <string>

namespace vm::gtk {

namespace {

constexpr const char* clipboard_prefix = "Unknown error while interacting with the clipboard: ";

enum Target : guint { Png, Bmp };

// Both types in the order of Target.
GtkTargetEntry targets[] = {
    {const_cast<gchar*>("image/png"), 0, Png},
    {const_cast<gchar*>("image/bmp"), 0, Bmp},
};

struct Content {
    std::vector<uint8_t> png;
    ClipboardOwner::BitmapMaker bmp;
};

void provide(GtkClipboard*, GtkSelectionData* data, guint target, gpointer content_pointer) noexcept
{
    auto* content = static_cast<Content*>(content_pointer);
    if (target == Png) {
        auto const& png = content->png;
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, png.data(), gint(png.size()));
        return;
    }
    // Made for this request alone: GTK keeps its own copy while the transfer lasts.
    std::vector<uint8_t> bmp = content->bmp ? content->bmp(content->png) : std::vector<uint8_t>();
    if (!bmp.empty())
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, bmp.data(), gint(bmp.size()));
}

void forget(GtkClipboard*, gpointer content) noexcept
{
    delete static_cast<Content*>(content);
}

// The server numbers every client's resources, windows included, within the same mask
// that it gave this connection; the bits above it tell the clients apart. Xlib keeps the
// mask in its display structure, whose public declaration names the field private4 (its
// layout has been fixed since X11R6).
unsigned long client_resource_mask(Display* display)
{
    return reinterpret_cast<_XPrivDisplay>(display)->private4;
}

struct StoreDeadline {
    GdkWindow* owner = nullptr;
    bool passed = false;
};

// GTK waits up to ten seconds for the manager's answer, a SelectionNotify for
// CLIPBOARD_MANAGER on the clipboard's window, and nothing else ends the wait sooner. At
// our deadline a refusal in that form goes into our own event queue and ends it, as a
// manager's refusal would.
gboolean end_store_wait(gpointer deadline_pointer) noexcept
{
    auto* deadline = static_cast<StoreDeadline*>(deadline_pointer);
    deadline->passed = true;
    GdkEvent* refusal = gdk_event_new(GDK_SELECTION_NOTIFY);
    refusal->selection.window = GDK_WINDOW(g_object_ref(deadline->owner));
    refusal->selection.send_event = TRUE;
    refusal->selection.selection = gdk_atom_intern_static_string("CLIPBOARD_MANAGER");
    refusal->selection.target = gdk_atom_intern_static_string("SAVE_TARGETS");
    refusal->selection.property = GDK_NONE;
    refusal->selection.time = GDK_CURRENT_TIME;
    gdk_event_put(refusal);
    gdk_event_free(refusal);
    return G_SOURCE_REMOVE;
}

} // namespace

Result<std::unique_ptr<Clipboard>> Clipboard::open()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return Error::from(std::string(clipboard_prefix) + "no display is open");
    return std::unique_ptr<Clipboard>(
        new Clipboard(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)));
}

Clipboard::Clipboard(GtkClipboard* clipboard)
    : m_clipboard(clipboard), m_display(GDK_DISPLAY_XDISPLAY(gtk_clipboard_get_display(clipboard)))
{
    gdk_window_add_filter(nullptr, watch_requests, this);
}

Clipboard::~Clipboard()
{
    gdk_window_remove_filter(nullptr, watch_requests, this);
}

// Notes who asks for the picture: a clipboard manager that keeps a history takes every
// new content as soon as it appears, and then needs no hand-over at exit.
GdkFilterReturn Clipboard::watch_requests(GdkXEvent* native, GdkEvent*, gpointer data) noexcept
{
    auto& self = *static_cast<Clipboard*>(data);
    const auto& event = static_cast<XEvent*>(native)->xselectionrequest;
    if (event.type != SelectionRequest || !self.m_owner || event.owner != GDK_WINDOW_XID(self.m_owner) ||
        event.selection !=
            gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(self.m_owner), "CLIPBOARD"))
        return GDK_FILTER_CONTINUE;
    for (const auto& entry : targets) {
        if (event.target ==
            gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(self.m_owner), entry.target))
            self.m_takers[entry.info].insert(event.requestor & ~client_resource_mask(self.m_display));
    }
    return GDK_FILTER_CONTINUE;
}

bool Clipboard::manager_has_picture() const
{
    Window manager = XGetSelectionOwner(m_display, XInternAtom(m_display, "CLIPBOARD_MANAGER", False));
    if (manager == None)
        return false;
    unsigned long const client = manager & ~client_resource_mask(m_display);
    for (const auto& takers : m_takers) {
        if (!takers.contains(client))
            return false;
    }
    return true;
}

Result<void> Clipboard::set_image(std::vector<uint8_t> png, BitmapMaker bmp)
{
    auto* content = new Content{std::move(png), std::move(bmp)};
    // From here GTK frees the content through `forget`, when the clipboard gets another
    // content or another program takes it. When GTK refuses the content it calls neither
    // function (short of a clear function that sets the clipboard again, which `forget`
    // never does), so it is freed here.
    if (!gtk_clipboard_set_with_data(m_clipboard, targets, G_N_ELEMENTS(targets), provide, forget, content)) {
        delete content;
        return Error::from(std::string(clipboard_prefix) + "the clipboard selection could not be taken over");
    }
    // GTK's own window owns the selection now; it keeps that window for the display's life.
    m_owner =
        gdk_selection_owner_get_for_display(gtk_clipboard_get_display(m_clipboard), GDK_SELECTION_CLIPBOARD);
    for (auto& takers : m_takers)
        takers.clear();
    return {};
}

void Clipboard::store_at_exit()
{
    GdkDisplay* display = gtk_clipboard_get_display(m_clipboard);
    // Another program's content needs no hand-over. The owner is compared with our own
    // window: GDK also knows the windows of programs that asked us for the picture.
    if (!m_owner || gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) != m_owner)
        return;
    if (!gdk_display_supports_clipboard_persistence(display) || manager_has_picture())
        return;

    // Marked storable only now: GTK stores every storable clipboard by itself when its main
    // loop ends, with a wait of its own of up to ten seconds that no deadline of ours bounds.
    gtk_clipboard_set_can_store(m_clipboard, targets, G_N_ELEMENTS(targets));
    StoreDeadline deadline{m_owner};
    guint timer = g_timeout_add(guint(store_limit.count()), end_store_wait, &deadline);
    gtk_clipboard_store(m_clipboard);
    if (!deadline.passed)
        g_source_remove(timer);
}

} // namespace vm::gtk
