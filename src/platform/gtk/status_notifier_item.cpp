/*
 * Puts a tray icon on the session bus as a StatusNotifierItem and tells its user whether a host
 * shows it. create exports the object, then asks for a bus name and watches for the watcher; the
 * two answers come in either order and meet in try_register. Once registered, query_host asks
 * whether a host is there, and report passes on changes only. When the name or the watcher goes,
 * forget_watcher cancels the calls under way and resets the registration state. The callbacks hold
 * a raw pointer to the item, so a cancelled call must not touch it.
 */
#include "platform/gtk/status_notifier_item.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace vm::gtk {

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
// Has to match the interface name in the XML below, since create looks the interface up by it.
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before it calls the handlers, so argument
// types there can be relied on. A property added here needs a branch in on_get_property that
// returns the same type.
constexpr const char* introspection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The protocol's pixmaps are ARGB32 in network byte order: A, R, G, B for each pixel,
// straight alpha like the picture we are given.
GVariant* icon_pixmap(unsigned width, unsigned height, std::span<const uint8_t> rgba)
{
    auto* argb = static_cast<uint8_t*>(g_malloc(rgba.size()));
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        // The RGBA bytes 10 20 30 FF become FF 10 20 30.
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    // The variant owns `argb` from here on and releases it with g_free.
    GVariant* data =
        g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, argb, rgba.size(), TRUE, g_free, argb);
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // "@ay" takes the finished variant as it is and consumes its floating reference, so `data`
    // needs no unref.
    g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<int>(width), static_cast<int>(height), data);
    // Sinking turns the floating reference into a full one, which the item keeps until its
    // destructor drops it.
    return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

// An empty array has no element to take its type from, so the type is given. The result is
// floating, for the caller to consume.
GVariant* no_pixmaps()
{
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Frees the error and answers whether it was the cancellation of a call whose
// requester may be gone already.
bool cancelled(GError* error)
{
    bool was_cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    return was_cancelled;
}

} // namespace

// Does only what cannot fail; the steps on the bus are left to create, which can return an error.
// The icon is converted once here and then shared by all reads of IconPixmap.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, const ItemDescription& description,
                                       ItemEvents events)
    : m_connection(GObjectPtr<GDBusConnection>::ref(connection)), m_id(description.id),
      m_title(description.title), m_menu_path(description.menu_path),
      m_icon_pixmap(icon_pixmap(description.icon_width, description.icon_height, description.icon_rgba)),
      m_events(std::move(events)), m_cancellable(GObjectPtr<GCancellable>::take(g_cancellable_new()))
{
    // The counter tells several items of one process apart: in process 4211 the first gets the
    // name ending in "-4211-1", the second "-4211-2".
    static std::atomic<unsigned> instances;
    m_bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instances);
}

Result<std::unique_ptr<StatusNotifierItem>>
StatusNotifierItem::create(GDBusConnection* connection, const ItemDescription& description, ItemEvents events)
{
    // Held by the unique_ptr from the start, so that an early return below runs the destructor,
    // which releases what was obtained so far. The callbacks get the object's address, which stays
    // the same when the pointer is moved to the caller.
    std::unique_ptr<StatusNotifierItem> item(
        new StatusNotifierItem(connection, description, std::move(events)));

    GError* error = nullptr;
    item->m_node = g_dbus_node_info_new_for_xml(introspection, &error);
    if (!item->m_node) {
        Error failure = Error::from(std::string("StatusNotifierItem interface: ") + error->message);
        g_error_free(error);
        return failure;
    }
    // The third entry, the property setter, is empty because the XML declares every property
    // read-only.
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    // The object is exported before the item registers with a watcher, so a host that hears of the
    // item can read its properties at once.
    item->m_object_id = g_dbus_connection_register_object(
        connection, item_path, g_dbus_node_info_lookup_interface(item->m_node, item_interface), &vtable,
        item.get(), nullptr, &error);
    if (!item->m_object_id) {
        Error failure = Error::from(std::string("cannot export the StatusNotifierItem: ") + error->message);
        g_error_free(error);
        return failure;
    }

    // No sender is given, as the watcher's owner can change while the item lives;
    // on_watcher_signal compares the sender instead.
    item->m_watcher_signal_id = g_dbus_connection_signal_subscribe(
        connection, nullptr, watcher_interface, nullptr, watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_watcher_signal, item.get(), nullptr);
    // Without queueing, a name that is already taken leads to on_name_lost rather than to a wait
    // for its release.
    item->m_name_owner_id = g_bus_own_name_on_connection(connection, item->m_bus_name.c_str(),
                                                         G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                         on_name_acquired, on_name_lost, item.get(), nullptr);
    // GDBus reports the present state too, not only later changes: one of the two handlers runs
    // even if the watcher was there long before.
    item->m_watcher_watch_id =
        g_bus_watch_name_on_connection(connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, item.get(), nullptr);
    return item;
}

StatusNotifierItem::~StatusNotifierItem()
{
    // The calls under way still finish later, when this object is gone. Cancelling makes them end
    // with an error by which on_registered and on_host_answer know not to touch it.
    g_cancellable_cancel(m_cancellable.get());
    if (m_watcher_watch_id)
        g_bus_unwatch_name(m_watcher_watch_id);
    if (m_name_owner_id)
        g_bus_unown_name(m_name_owner_id);
    if (m_watcher_signal_id)
        g_dbus_connection_signal_unsubscribe(m_connection.get(), m_watcher_signal_id);
    if (m_object_id)
        g_dbus_connection_unregister_object(m_connection.get(), m_object_id);
    if (m_node)
        g_dbus_node_info_unref(m_node);
    g_variant_unref(m_icon_pixmap);
}

// Called whenever one of its conditions may have become true; the call that finds both the name
// and the watcher goes through. If the watcher appears first, its call returns here for lack of
// the name, and on_name_acquired makes the registration. The two flags keep the item from
// registering twice with one watcher.
void StatusNotifierItem::try_register()
{
    if (!m_name_acquired || m_watcher.empty() || m_registering || m_registered)
        return;
    m_registering = true;
    // Addressed to the owner's unique name, so the call cannot reach a successor that took over
    // the well-known name meanwhile.
    g_dbus_connection_call(m_connection.get(), m_watcher.c_str(), watcher_path, watcher_interface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", m_bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(), on_registered, this);
}

void StatusNotifierItem::query_host()
{
    // Properties.Get wraps its value in a variant, hence the reply type "(v)"; on_host_answer
    // checks the type inside.
    g_dbus_connection_call(
        m_connection.get(), m_watcher.c_str(), watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(), on_host_answer, this);
}

// Leaves m_watcher alone: after a lost name the same watcher may still run, and on_name_acquired
// can then register with it again.
void StatusNotifierItem::forget_watcher()
{
    g_cancellable_cancel(m_cancellable.get());
    // A cancelled GCancellable stays cancelled, so later calls need a new one. The flags are reset
    // here because the cancelled callbacks return without changing them.
    m_cancellable = GObjectPtr<GCancellable>::take(g_cancellable_new());
    m_registering = false;
    m_registered = false;
}

void StatusNotifierItem::report(Presence presence)
{
    if (presence == m_presence)
        return;
    // Set before the event goes out, so that a nested report from the handler compares with the
    // new state.
    m_presence = presence;
    m_events.on_shown(presence == Presence::Shown);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer data) noexcept
{
    auto* self = static_cast<StatusNotifierItem*>(data);
    // The icon does nothing but open its menu. Hosts that honour ItemIsMenu open it
    // themselves; others (lxqt-panel) send Activate on a left click and ignore ItemIsMenu,
    // so every click that reaches the item opens the menu. Scroll does nothing.
    if (std::strcmp(method, "ContextMenu") == 0 || std::strcmp(method, "Activate") == 0 ||
        std::strcmp(method, "SecondaryActivate") == 0) {
        int x = 0;
        int y = 0;
        // Unpacked inside this branch only, since Scroll carries an integer and a string.
        g_variant_get(parameters, "(ii)", &x, &y);
        self->m_events.on_menu_requested(x, y);
    }
    // Scroll is answered as well, or its caller would wait until the call times out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* property, GError** error, gpointer data) noexcept
{
    auto* self = static_cast<StatusNotifierItem*>(data);
    std::string_view name = property;
    if (name == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(self->m_id.c_str());
    if (name == "Title")
        return g_variant_new_string(self->m_title.c_str());
    if (name == "Status")
        return g_variant_new_string("Active");
    if (name == "WindowId")
        return g_variant_new_int32(0);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
        return g_variant_new_string("");
    // GDBus consumes one reference of the returned value. This variant is not floating, so without
    // the extra reference each read would use up the item's own.
    if (name == "IconPixmap")
        return g_variant_ref(self->m_icon_pixmap);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return no_pixmaps();
    // The fields are icon name, icon pixmaps, title and text; the item's title serves as the
    // tooltip's title.
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->m_title.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(TRUE);
    if (name == "Menu")
        return g_variant_new_object_path(self->m_menu_path.c_str());
    // GDBus expects the error to be set whenever null is returned.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*, gpointer data) noexcept
{
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->m_name_acquired = true;
    self->try_register();
}

// Also runs when the name could not be had in the first place.
void StatusNotifierItem::on_name_lost(GDBusConnection*, const char*, gpointer data) noexcept
{
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->m_name_acquired = false;
    self->forget_watcher();
    self->report(Presence::Hidden);
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char* owner,
                                             gpointer data) noexcept
{
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Must come before try_register, which would do nothing while the flags still speak of an
    // earlier owner.
    self->forget_watcher();
    self->m_watcher = owner;
    self->try_register();
}

// Runs at the start too when there is no watcher, and so reports the item as hidden then. The
// empty m_watcher holds try_register back until another one appears.
void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) noexcept
{
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->forget_watcher();
    self->m_watcher.clear();
    self->report(Presence::Hidden);
}

// A panel that starts after its watcher registers its host later.
void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const char* sender, const char*, const char*,
                                           const char* signal, GVariant*, gpointer data) noexcept
{
    auto* self = static_cast<StatusNotifierItem*>(data);
    std::string_view name = signal;
    // Before the registration is confirmed there is nothing to ask, as on_registered sends the
    // query itself. A host that leaves also leads to a query, not straight to Hidden, because
    // another host may remain.
    if (self->m_registered && self->m_watcher == sender &&
        (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered"))
        self->query_host();
}

void StatusNotifierItem::on_registered(GObject* connection, GAsyncResult* result, gpointer data) noexcept
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    if (!reply) {
        // `data` may point to a destroyed item here, so it is used only once cancellation is ruled
        // out.
        if (cancelled(error))
            return;
        auto* self = static_cast<StatusNotifierItem*>(data);
        // There is no retry on a timer; the next attempt comes when the name is acquired again or
        // a watcher appears.
        self->m_registering = false;
        self->report(Presence::Hidden);
        return;
    }
    g_variant_unref(reply);
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->m_registering = false;
    self->m_registered = true;
    // Being registered does not yet mean being visible: the watcher may run without a host, so
    // nothing is reported before its answer.
    self->query_host();
}

void StatusNotifierItem::on_host_answer(GObject* connection, GAsyncResult* result, gpointer data) noexcept
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    // A watcher that cannot tell is taken to have a host: it has taken the item.
    bool host = true;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // A value of another type leaves `host` true, as does a call that failed for a reason
        // other than cancellation.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            host = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    } else if (cancelled(error)) {
        return;
    }
    static_cast<StatusNotifierItem*>(data)->report(host ? Presence::Shown : Presence::Hidden);
}

} // namespace vm::gtk
