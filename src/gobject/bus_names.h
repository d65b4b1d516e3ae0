#pragma once

// Questions to the session bus itself, for the few places that ask them.

#include <gio/gio.h>

namespace vm {

// Whether some connection owns `name` on `bus`; no answer within `limit_ms` counts as no.
inline bool bus_name_has_owner(GDBusConnection* bus, const char* name, int limit_ms)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, nullptr);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

} // namespace vm
