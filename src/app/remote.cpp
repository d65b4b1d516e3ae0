/*
 * Lets other programs start a capture over the session bus. offer() registers an object and then
 * asks for the bus name; a call arrives in on_call, which starts the capture and leaves the reply
 * to the capture's callback. The App keeps the Remote alive, and its destructor withdraws both.
 */
#include "app/remote.h"

#include "app/identity.h"
#include "capture/start_capture.h"
#include "gobject/gobject_ptr.h"

#include <cstdio>
#include <gio/gio.h>
#include <string>
#include <string_view>

namespace vm {

// Checked at compile time because the two constants live in different headers. The interface name
// in the XML below is spelt out separately and is not covered.
static_assert(std::string_view(remote_name) == app_identifier,
              "the bus name is the application's identifier");

static constexpr const char* introspection = R"(<node>
  <interface name="org.vellumark.Vellumark">
    <method name="Capture"/>
  </interface>
</node>)";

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
        // An id of 0 means that the step never succeeded, so this also cleans up after an offer()
        // that failed halfway.
        if (m_registration_id)
            g_dbus_connection_unregister_object(m_connection.get(), m_registration_id);
        if (m_owner_id)
            g_bus_unown_name(m_owner_id);
    }

    // GDBus holds `this` as the callback's data, and a copy would give up the same ids a second
    // time.
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;

    Result<void> offer()
    {
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so that a caller who finds the
        // name also finds the object. The registration holds its own reference to the interface
        // description, so the node can be released right after.
        m_registration_id = g_dbus_connection_register_object(
            m_connection.get(), remote_object_path, node->interfaces[0], &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!m_registration_id) {
            // The message is copied into the Error before g_clear_error frees it.
            Error failure = Error::from(std::string("cannot offer remote capture: ") + error->message);
            g_clear_error(&error);
            return failure;
        }
        // The request completes later on the main loop and no handlers are given, so a name
        // already taken is no error here; run() looks for another instance itself.
        m_owner_id = g_bus_own_name_on_connection(
            m_connection.get(), remote_name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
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
            // Either reply uses up the invocation, so exactly one must be sent. A null value is an
            // empty answer, fitting a method declared without results.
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
    // On the heap because its address is given to GDBus. If offer() fails, TRY returns and the
    // last reference goes, which undoes what was registered.
    auto remote = std::make_shared<Remote>(app, connection);
    TRY(remote->offer());
    app.keep(std::move(remote));
    return {};
}

} // namespace vm
