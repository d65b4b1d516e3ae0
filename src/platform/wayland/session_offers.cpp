/*
 * Finds out which capture services the session has, by looking at the globals the connection holds
 * and by asking the D-Bus session bus. Each bus question is a blocking call with a time limit, and
 * a failure of whatever kind counts as "not offered" instead of an error. The bus is left alone
 * when the compositor can copy the screen itself. The two public bus checks open the bus on their
 * own and need no connection to the compositor.
 */
#include "platform/wayland/session_offers.h"

#include "platform/wayland/connection.h"

#include <cstring>
#include <gio/gio.h>

namespace vm::wayland {

namespace {

// Answers that take longer than this count as none: a session bus that hangs should not
// hold the start for long.
constexpr int bus_limit_ms = 2000;

// Returns a reply the caller must unref, or null on an error, a timeout or a reply of another type
// than `reply_type`, so callers may unpack without checking the type. Asking must not start a
// service, hence the no-auto-start flag. The limit holds for each call, not for a series of them.
GVariant* call_bus(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                   const char* method, GVariant* parameters, const char* reply_type)
{
    return g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       bus_limit_ms, nullptr, nullptr);
}

bool has_owner(GDBusConnection* bus, const char* name)
{
    GVariant* reply = call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", name), "(b)");
    if (!reply)
        return false;
    // GLib writes a gboolean, which is an int; a C++ bool would be too small to receive it.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool is_activatable(GDBusConnection* bus, const char* name)
{
    GVariant* reply = call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ListActivatableNames", nullptr, "(as)");
    if (!reply)
        return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    bool found = false;
    const gchar* each = nullptr;
    // "&s" lends a pointer into the reply instead of a copy, so there is nothing to free when the
    // loop stops early at a match.
    while (!found && g_variant_iter_loop(names, "&s", &each))
        found = std::strcmp(each, name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

// KWin exports its screenshot interface only where its screenshot plugin runs.
bool exports_kwin_screenshot(GDBusConnection* bus)
{
    // Asked first, so that a session without KWin costs one short question and no introspection.
    if (!has_owner(bus, "org.kde.KWin"))
        return false;
    GVariant* reply = call_bus(bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                               "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
    if (!reply)
        return false;
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    // The quotes make the whole attribute value match, not a longer name that merely starts the
    // same. The search comes before the unref because `xml` points into the reply.
    bool const found = xml && std::strstr(xml, "\"org.kde.KWin.ScreenShot2\"");
    g_variant_unref(reply);
    return found;
}

} // namespace

bool kwin_screenshot_offered()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    bool const offered = exports_kwin_screenshot(bus);
    // Gives back only this reference; GLib shares one session bus connection within the process.
    g_object_unref(bus);
    return offered;
}

bool gnome_shell_offered()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    bool const offered = has_owner(bus, "org.gnome.Shell.Screenshot");
    g_object_unref(bus);
    return offered;
}

SessionOffers read_offers(const Connection& connection)
{
    SessionOffers offers;
    offers.layer_shell = connection.layer_shell() != nullptr;
    offers.screencopy = connection.screencopy() != nullptr;
    offers.data_control = connection.data_control() != nullptr;
    // The compositor's own copy needs nothing of the bus.
    if (offers.screencopy)
        return offers;
    // From here on, a session without a bus keeps its three bus offers false.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return offers;
    offers.kwin_screenshot = exports_kwin_screenshot(bus);
    char const* portal = "org.freedesktop.portal.Desktop";
    // The portal counts even when it is not running, since the bus can start it on first use; the
    // Shell's service below must already have an owner.
    offers.screenshot_portal = has_owner(bus, portal) || is_activatable(bus, portal);
    offers.gnome_shell_screenshot = has_owner(bus, "org.gnome.Shell.Screenshot");
    g_object_unref(bus);
    return offers;
}

} // namespace vm::wayland
