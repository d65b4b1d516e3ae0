#include "app/remote.h"

#include "app/identity.h"
#include "capture/core/capture_flow.h"
#include "capture/start_capture.h"
#include "gobject/gobject_ptr.h"

#include <cstdio>
#include <gio/gio.h>
#include <string>
#include <sys/stat.h>

namespace vm {

static constexpr const char* object_path = "/org/vellumark/Vellumark";
static constexpr const char* interface_name = "org.vellumark.Vellumark";
static constexpr const char* introspection = R"(<node>
  <interface name="org.vellumark.Vellumark">
    <method name="Capture"/>
  </interface>
</node>)";

// Set where neither an address nor a bus socket was found; GLib's own text for the
// "disabled:" address would not say what is missing.
static bool s_no_session_bus = false;

void pin_session_bus_address()
{
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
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

namespace {

struct Remote {
    shell::App& app;
    guint owner_id = 0;
    guint registration_id = 0;
    GDBusConnection* connection = nullptr;

    ~Remote()
    {
        if (registration_id && connection)
            g_dbus_connection_unregister_object(connection, registration_id);
        if (owner_id)
            g_bus_unown_name(owner_id);
    }
};

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer data) noexcept
{
    auto* remote = static_cast<Remote*>(data);
    if (g_strcmp0(method, "Capture") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
        return;
    }
    auto captured = start_capture(remote->app);
    report_capture(captured, stderr);
    if (captured.is_error()) {
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                      captured.error().text.c_str());
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

} // namespace

Result<void> offer_remote_capture(shell::App& app)
{
    auto remote = std::make_shared<Remote>(Remote{app});
    GError* error = nullptr;
    remote->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!remote->connection) {
        Error failure = Error::from("no session bus: " + bus_failure(error));
        g_clear_error(&error);
        return failure;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    remote->registration_id = g_dbus_connection_register_object(remote->connection, object_path,
                                                                node->interfaces[0], &vtable, remote.get(), nullptr,
                                                                &error);
    g_dbus_node_info_unref(node);
    if (!remote->registration_id) {
        Error failure = Error::from(std::string("cannot offer remote capture: ") + error->message);
        g_clear_error(&error);
        return failure;
    }
    remote->owner_id = g_bus_own_name_on_connection(remote->connection, app_identifier, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                    nullptr, nullptr, nullptr, nullptr);
    app.keep(std::move(remote));
    return {};
}

Result<void> request_remote_capture()
{
    GError* error = nullptr;
    auto connection = GObjectPtr<GDBusConnection>::take(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection) {
        Error failure = Error::from("no session bus to reach a running Vellumark: " + bus_failure(error));
        g_clear_error(&error);
        return failure;
    }
    GVariant* reply = g_dbus_connection_call_sync(connection.get(), app_identifier, object_path, interface_name,
                                                  "Capture", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  30000, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return {};
    }
    bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    std::string text = absent ? "Vellumark is not running (start vellumark first)"
                              : std::string("the running Vellumark could not capture: ") + error->message;
    g_clear_error(&error);
    return Error::from(text);
}

} // namespace vm
