#include "platform/gtk/tray.h"

#include "gobject/gobject_ptr.h"
#include "platform/gtk/dbus_menu.h"
#include "platform/gtk/popup_menu.h"
#include "platform/gtk/status_notifier_item.h"
#include "platform/gtk/xembed_icon.h"

#include <gtk/gtk.h>
#include <list>

namespace vm::gtk {

namespace {

// A capture chosen from the menu grabs the screen, and the menu must not be in that
// picture. When a choice reaches us the GtkMenu is already unmapped (the X server has
// processed it), but the windows it covered still have to repaint; a StatusNotifier host
// draws the menu in its own process and takes it down on its own time. 200 ms is enough
// for both on an ordinary desktop and still feels immediate.
constexpr unsigned settle_delay_ms = 200;

constexpr const char* menu_path = "/MenuBar";

} // namespace

struct Tray::Impl {
    struct Pending {
        Impl* impl;
        std::string id;
        unsigned source = 0;
    };

    ~Impl()
    {
        for (auto& pending : m_pending)
            g_source_remove(pending.source);
    }

    void chosen(size_t index)
    {
        auto& pending = m_pending.emplace_back(Pending{this, m_entries[index].id});
        pending.source = g_timeout_add(settle_delay_ms, deliver, &pending);
    }

    static gboolean deliver(gpointer data) noexcept
    {
        auto* pending = static_cast<Pending*>(data);
        Impl* impl = pending->impl;
        std::string id = std::move(pending->id);
        impl->m_pending.remove_if([&](const Pending& p) { return &p == pending; });
        // A copy: the handler may end the tray.
        auto on_menu = impl->m_on_menu;
        on_menu(id);
        return G_SOURCE_REMOVE;
    }

    std::vector<TrayMenuItem> m_entries;
    std::function<void(std::string_view)> m_on_menu;
    std::list<Pending> m_pending; // stable addresses: each timeout holds one
    GObjectPtr<GdkPixbuf> m_pixbuf;
    std::unique_ptr<PopupMenu> m_popup;
    std::unique_ptr<XembedIcon> m_xembed;
    std::unique_ptr<DbusMenu> m_dbus_menu;
    std::unique_ptr<StatusNotifierItem> m_item;
};

Tray::Tray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Tray::~Tray() = default;

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options)
{
    if (options.id.empty())
        return Error::from("the tray icon needs an id");
    if (options.icon_width == 0 || options.icon_height == 0 ||
        options.icon_rgba.size() != size_t(options.icon_width) * options.icon_height * 4)
        return Error::from("the tray icon's picture is not " + std::to_string(options.icon_width) + " x " +
                           std::to_string(options.icon_height) + " RGBA pixels");
    if (!options.on_menu)
        return Error::from("the tray menu has no handler");
    if (!gdk_display_get_default())
        return Error::from("the tray icon needs an open display");

    auto impl = std::make_unique<Impl>();
    TRY(check_menu(options.menu));
    impl->m_entries = std::move(options.menu);
    impl->m_on_menu = std::move(options.on_menu);
    Impl* self = impl.get();

    GBytes* pixels = g_bytes_new(options.icon_rgba.data(), options.icon_rgba.size());
    impl->m_pixbuf = GObjectPtr<GdkPixbuf>::take(
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, int(options.icon_width),
                                  int(options.icon_height), int(options.icon_width * 4)));
    g_bytes_unref(pixels);

    impl->m_popup =
        std::make_unique<PopupMenu>(impl->m_entries, [self](size_t index) { self->chosen(index); });
    impl->m_xembed =
        std::make_unique<XembedIcon>(options.id, options.tooltip, impl->m_pixbuf.get(), *impl->m_popup);

    // Without a session bus, or when the item cannot be exported, the XEmbed icon is all
    // there is.
    GError* error = nullptr;
    auto connection = GObjectPtr<GDBusConnection>::take(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    g_clear_error(&error);
    if (connection) {
        impl->m_dbus_menu = std::make_unique<DbusMenu>(menu_path, impl->m_entries,
                                                       [self](size_t index) { self->chosen(index); });
        ItemDescription description{options.id,          options.tooltip,   options.icon_width,
                                    options.icon_height, options.icon_rgba, menu_path};
        ItemEvents events{
            [self](bool shown) { self->m_xembed->set_visible(!shown); },
            [self](int x, int y) { self->m_popup->popup_at(x, y); },
        };
        auto item = StatusNotifierItem::create(connection.get(), description, std::move(events));
        if (item)
            impl->m_item = item.release_value();
    }
    if (!impl->m_item)
        impl->m_xembed->set_visible(true);

    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

} // namespace vm::gtk
