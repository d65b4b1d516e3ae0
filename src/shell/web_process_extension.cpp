// Loaded by the web engine into each of its web processes, where it does one thing: once a
// page has gone, it hands the heap that the page freed back to the system.
//
// The selection and the card share one web process. When the full-screen selection page
// goes, glibc keeps the heap it freed (its picture and its layers, about 30 MiB at
// 3840x2160) for the process's later use, so that heap stays resident for as long as the
// card is open. A lower trim threshold for the whole process would hand it back too, but
// slows down the drag and the card's opening; one trim after the page has gone does not.

#include <glib.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

namespace {

// The page object goes first; the page's document, picture and layers are freed after
// it, partly on the compositing thread, within about half a second on a busy machine.
// Trimmed any sooner, the rest stays.
constexpr guint settle_ms = 1000;

guint pending_trim = 0;

gboolean trim(gpointer) noexcept
{
    pending_trim = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

void page_gone(gpointer, GObject*) noexcept
{
    if (pending_trim == 0)
        pending_trim = g_timeout_add(settle_ms, trim, nullptr);
}

// The engine holds the one reference to a page object and drops it as the page closes,
// when its view goes.
void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept
{
    g_object_weak_ref(G_OBJECT(page), page_gone, nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
}
