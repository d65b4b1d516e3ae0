#include "platform/gtk/clipboard.h"

#include <gtk/gtk.h>
#include <string>

namespace vm::gtk {

namespace {

constexpr const char* clipboard_prefix = "Unknown error while interacting with the clipboard: ";

enum Target : guint { Png, Bmp };

GtkTargetEntry targets[] = {
    {const_cast<gchar*>("image/png"), 0, Png},
    {const_cast<gchar*>("image/bmp"), 0, Bmp},
};

struct Content {
    std::vector<uint8_t> png;
    std::vector<uint8_t> bmp;
};

void provide(GtkClipboard*, GtkSelectionData* data, guint target, gpointer content_pointer) noexcept
{
    auto* content = static_cast<Content*>(content_pointer);
    const auto& bytes = target == Png ? content->png : content->bmp;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, bytes.data(), gint(bytes.size()));
}

void forget(GtkClipboard*, gpointer content) noexcept
{
    delete static_cast<Content*>(content);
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

Result<void> Clipboard::set_image(std::vector<uint8_t> png, std::vector<uint8_t> bmp)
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
    return {};
}

void Clipboard::store_at_exit(std::chrono::milliseconds limit)
{
    GdkDisplay* display = gtk_clipboard_get_display(m_clipboard);
    GdkWindow* owner = gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!owner || !gdk_display_supports_clipboard_persistence(display))
        return;

    // Marked storable only now: GTK stores every storable clipboard by itself when its main
    // loop ends, with a wait of its own of up to ten seconds that no deadline of ours bounds.
    gtk_clipboard_set_can_store(m_clipboard, targets, G_N_ELEMENTS(targets));
    StoreDeadline deadline{owner};
    guint timer = g_timeout_add(guint(limit.count()), end_store_wait, &deadline);
    gtk_clipboard_store(m_clipboard);
    if (!deadline.passed)
        g_source_remove(timer);
}

} // namespace vm::gtk
