#include "app/remote.h"

#include "app/identity.h"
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

namespace {

// The Capture call's object on the bus and the program's name there, both given up when
// this goes.
class Remote {
  public:
    Remote(shell::App& app, GDBusConnection* connection)
        : m_app(app), m_connection(GObjectPtr<GDBusConnection>::ref(connection))
    {
    }

    ~Remote()
    {
        if (m_registration_id)
            g_dbus_connection_unregister_object(m_connection.get(), m_registration_id);
        if (m_owner_id)
            g_bus_unown_name(m_owner_id);
    }

    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;

    Result<void> offer()
    {
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        m_registration_id = g_dbus_connection_register_object(
            m_connection.get(), object_path, node->interfaces[0], &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!m_registration_id) {
            Error failure = Error::from(std::string("cannot offer remote capture: ") + error->message);
            g_clear_error(&error);
            return failure;
        }
        m_owner_id =
            g_bus_own_name_on_connection(m_connection.get(), app_identifier, G_BUS_NAME_OWNER_FLAGS_NONE,
                                         nullptr, nullptr, nullptr, nullptr);
        return {};
    }

  private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) noexcept
    {
        auto* remote = static_cast<Remote*>(data);
        if (g_strcmp0(method, "Capture") != 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "no method %s", method);
            return;
        }
        // Answered once the capture has opened its window or failed: the caller then exits
        // with the outcome.
        start_capture(remote->m_app, [invocation](const Result<void>& captured) {
            if (captured.is_error())
                g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                              captured.error().text.c_str());
            else
                g_dbus_method_invocation_return_value(invocation, nullptr);
        });
    }

    shell::App& m_app;
    GObjectPtr<GDBusConnection> m_connection;
    guint m_registration_id = 0;
    guint m_owner_id = 0;
};

} // namespace

Result<void> offer_remote_capture(shell::App& app, GDBusConnection* connection)
{
    auto remote = std::make_shared<Remote>(app, connection);
    TRY(remote->offer());
    app.keep(std::move(remote));
    return {};
}

bool instance_running()
{
    auto connection = session_bus();
    if (connection.is_error())
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        connection.value().get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", app_identifier), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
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
    GVariant* reply = g_dbus_connection_call_sync(connection.value().get(), app_identifier, object_path,
                                                  interface_name, "Capture", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, &error);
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
