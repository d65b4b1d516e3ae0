/*
 * Asks the desktop portal for a screenshot over D-Bus and passes on the bytes of the file it
 * names. portal_screenshot() subscribes to the Response signal, then sends the call; on_response()
 * later reads the file or words the refusal, and Request::finish() runs the caller's callback. The
 * Request is shared by the caller's handle, the signal subscription and the pending call, so
 * dropping the handle clears the callback but leaves the rest running. Callbacks come from the
 * GLib main loop, including those for failures known at once.
 */
#include "platform/wayland/portal_screenshot.h"

#include "base/trace.h"

#include <atomic>
#include <gio/gio.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace vm::wayland {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";

// One request to the portal. It lives until the portal has answered, even when nobody
// waits for the picture any more, so that the file the portal writes is still removed.
struct Request {
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    PortalShotDone done; // cleared once nobody waits
    bool answered = false;

    ~Request()
    {
        if (subscription)
            g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus)
            g_object_unref(bus);
    }

    // Emptying `done` before the call makes a second finish() do nothing, and lets the callback
    // drop its handle, whose destructor writes to the same field.
    void finish(Result<std::vector<uint8_t>> result)
    {
        if (auto call = std::exchange(done, nullptr))
            call(std::move(result));
    }
};

// What the caller holds: dropping it only stops the answer.
struct Waiting {
    std::shared_ptr<Request> request;
    ~Waiting() { request->done = nullptr; }
};

// Reads the portal's file and removes it at once: the picture is ours, not the user's.
Result<std::vector<uint8_t>> take_file(const char* uri)
{
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (!path)
        return Error::from(std::string("the screenshot portal answered with a place that is no file: ") +
                           uri);
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool const read = g_file_get_contents(path, &bytes, &size, &error);
    // The file goes whether or not it could be read; what was read is already in memory, and a
    // failure's text is kept in `error`.
    unlink(path);
    g_free(path);
    if (!read) {
        std::string text = std::string("cannot read the screenshot portal's picture: ") + error->message;
        g_error_free(error);
        return Error::from(text);
    }
    std::vector<uint8_t> png(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + size);
    g_free(bytes);
    return png;
}

// Whether GNOME keeps a "no" for screenshots by programs that are not sandboxed: it then
// refuses every one without asking, until the answer is deleted.
bool refusal_is_kept(GDBusConnection* bus)
{
    // This blocks until the store replies, for 2000 ms at most. A store that is not running is not
    // started for the question, and having no reply counts as no kept refusal.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "Lookup",
        g_variant_new("(ss)", "screenshot", "screenshot"), G_VARIANT_TYPE("(a{sas}v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (!reply)
        return false;
    GVariant* permissions = g_variant_get_child_value(reply, 0);
    const gchar** answers = nullptr;
    bool kept = false;
    // The ^a&s format allocates only the array; its strings belong to `permissions`. So the array
    // alone is freed, and the comparison has to come before the variants are released.
    if (g_variant_lookup(permissions, "", "^a&s", &answers) && answers)
        kept = answers[0] && g_strcmp0(answers[0], "no") == 0;
    g_free(answers);
    g_variant_unref(permissions);
    g_variant_unref(reply);
    return kept;
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) noexcept
{
    // A copy, not a reference: unsubscribing below lets GLib delete the shared_ptr behind `data`,
    // and the request must outlast that.
    auto request = *static_cast<std::shared_ptr<Request>*>(data);
    if (request->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return;
    request->answered = true;
    // The field is set to zero in the same step, so ~Request() does not unsubscribe a second time.
    g_dbus_connection_signal_unsubscribe(request->bus, std::exchange(request->subscription, 0u));
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    // The &s format lends a pointer into `results`, which is why `results` is released only after
    // the file has been taken.
    const gchar* uri = nullptr;
    bool const has_uri = results && g_variant_lookup(results, "uri", "&s", &uri) && uri;
    Result<std::vector<uint8_t>> outcome = Error::from("");
    // The order matters: any code but 0 first checks for a kept refusal, because only then does
    // the user need the command; code 1 without one means the next capture can ask again. The last
    // branch also catches code 0 with no uri. The file is read and removed here even if the caller
    // has dropped its handle, as finish() alone looks at `done`.
    if (code == 0 && has_uri)
        outcome = take_file(uri);
    else if (code != 0 && refusal_is_kept(request->bus))
        outcome = Error::from(
            "GNOME does not allow Vellumark to take screenshots: it keeps the answer given before. To be "
            "asked again, run: gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore "
            "--object-path /org/freedesktop/impl/portal/PermissionStore --method "
            "org.freedesktop.impl.portal.PermissionStore.DeletePermission screenshot screenshot ''");
    else if (code == 1)
        outcome =
            Error::from("GNOME did not allow Vellumark to take screenshots; the next capture asks again");
    else
        outcome = Error::from("the screenshot portal could not take the screenshot (it answered " +
                              std::to_string(code) + ")");
    if (results)
        g_variant_unref(results);
    trace(outcome.is_error() ? "portal refused" : "portal answered");
    request->finish(std::move(outcome));
}

// Makes a token that differs for each request: process 4711 gets vellumark4711_0, then
// vellumark4711_1. It becomes part of an object path, so it keeps to letters, digits and
// underscores.
std::string request_token()
{
    static std::atomic<unsigned> next{0};
    return "vellumark" + std::to_string(getpid()) + "_" + std::to_string(next++);
}

} // namespace

// The returned shared_ptr<void> still remembers how to delete a Waiting, so dropping its last copy
// runs ~Waiting() and clears `done`.
std::shared_ptr<void> portal_screenshot(PortalShotDone done)
{
    auto request = std::make_shared<Request>();
    request->done = std::move(done);
    std::shared_ptr<Waiting> waiting(new Waiting{request});
    // An answer that is known at once still comes from the main loop, as `done` promises.
    auto fail_soon = [&](std::string text) {
        struct Failure {
            std::shared_ptr<Request> request;
            std::string text;
        };
        // The idle source owns the Failure and runs once. If the handle is dropped before then,
        // `done` is empty and finish() calls nothing.
        g_idle_add(
            [](gpointer data) noexcept -> gboolean {
                std::unique_ptr<Failure> failure(static_cast<Failure*>(data));
                failure->request->finish(Error::from(failure->text));
                return G_SOURCE_REMOVE;
            },
            new Failure{request, std::move(text)});
        return waiting;
    };

    GError* error = nullptr;
    request->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!request->bus) {
        std::string text = std::string("no D-Bus session to reach the screenshot portal: ") + error->message;
        g_error_free(error);
        return fail_soon(text);
    }
    // The portal answers on a request object whose path it derives from our name on the
    // bus and a token of ours; the answer is listened for before the question goes.
    std::string sender = g_dbus_connection_get_unique_name(request->bus) + 1;
    // The leading colon was skipped above and dots are not allowed in an object path, so the bus
    // name :1.42 becomes 1_42. With the token, the path ends in /request/1_42/vellumark4711_0.
    for (auto& c : sender)
        if (c == '.')
            c = '_';
    std::string const token = request_token();
    std::string const path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    // The subscription owns a heap copy of the shared_ptr, which keeps the request alive while the
    // portal may still answer; GLib deletes it through the last argument once the subscription is
    // gone.
    request->subscription = g_dbus_connection_signal_subscribe(
        request->bus, portal_name, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, new std::shared_ptr<Request>(request),
        [](gpointer data) { delete static_cast<std::shared_ptr<Request>*>(data); });

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
    // This call's reply carries only the request object's path, so success is ignored here and the
    // picture arrives through on_response(). g_variant_new() uses up the options builder, so it
    // needs no clearing.
    g_dbus_connection_call(
        request->bus, portal_name, portal_path, "org.freedesktop.portal.Screenshot", "Screenshot",
        g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
            // Takes back the heap shared_ptr passed as user data, so it is freed on both ways out.
            std::unique_ptr<std::shared_ptr<Request>> request(static_cast<std::shared_ptr<Request>*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            // Cuts the D-Bus error name that GLib puts before the message, leaving the readable
            // part for the user.
            g_dbus_error_strip_remote_error(error);
            std::string text = std::string("the screenshot portal is not there: ") + error->message;
            g_error_free(error);
            (*request)->answered = true;
            (*request)->finish(Error::from(text));
        },
        new std::shared_ptr<Request>(request));
    return waiting;
}

} // namespace vm::wayland
