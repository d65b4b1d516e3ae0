/*
 * Acts as a D-Bus client on the session bus: it settles which bus address the process uses, asks
 * the bus whether the application's name has an owner, and sends that owner a Capture call. Both
 * calls connect through session_bus() and block until a reply, an error or a timeout. The address
 * has to be pinned before the first connection, because GLib reads it when connecting; pinning
 * also leaves a flag that later words a failed connection.
 */
#include "remote/remote_client.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace vm {

// Set where neither an address nor a bus socket was found; GLib's own text for the
// "disabled:" address would not say what is missing.
static bool s_no_session_bus = false;

void pin_session_bus_address()
{
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // An address that is set but empty counts as unset.
    if (address && *address)
        return;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        // A plain file or directory at that path does not count as a bus.
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            // Characters with a meaning in D-Bus addresses are percent-encoded: a space becomes
            // %20, while /run/user/1000/bus passes through unchanged.
            char* escaped = g_dbus_address_escape_value(socket.c_str());
            g_setenv("DBUS_SESSION_BUS_ADDRESS", (std::string("unix:path=") + escaped).c_str(), TRUE);
            g_free(escaped);
            return;
        }
    }
    // An address that every D-Bus library refuses at once, without starting anything.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    s_no_session_bus = true;
}

static std::string bus_failure(const GError* error)
{
    if (s_no_session_bus)
        return "DBUS_SESSION_BUS_ADDRESS is not set and there is no bus at $XDG_RUNTIME_DIR/bus";
    return error ? error->message : "unknown error";
}

Result<GObjectPtr<GDBusConnection>> session_bus()
{
    GError* error = nullptr;
    auto connection = GObjectPtr<GDBusConnection>::take(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection) {
        Error failure = Error::from("no session bus: " + bus_failure(error));
        g_clear_error(&error);
        return failure;
    }
    return connection;
}

bool instance_running()
{
    // Without a bus, or without an answer within five seconds, the result is the same as for a
    // name nobody owns.
    auto connection = session_bus();
    if (connection.is_error())
        return false;
    GVariant* reply =
        g_dbus_connection_call_sync(connection.value().get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", remote_name),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

Result<void> request_remote_capture()
{
    auto connection = session_bus();
    if (connection.is_error())
        return Error::from("cannot reach a running Vellumark: " + connection.error().text);
    GError* error = nullptr;
    // Waits up to 30 seconds. Without auto-start the bus launches nothing for the name, so a
    // missing instance comes back as an error.
    GVariant* reply = g_dbus_connection_call_sync(connection.value().get(), remote_name, remote_object_path,
                                                  remote_interface, "Capture", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    // Drops the "GDBus.Error:name:" prefix GLib adds, leaving the other side's own message.
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    std::string text = absent ? "Vellumark is not running (start vellumark first)"
                              : std::string("the running Vellumark could not capture: ") + error->message;
    g_clear_error(&error);
    return Error::from(text);
}

} // namespace vm
