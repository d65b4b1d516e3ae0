/*
 * Holds one Wayland display connection: it binds the compositor's globals, feeds events into a
 * GLib main loop and tells registered watches when the connection is lost. Connection::open makes
 * two blocking round trips, during which the registry listener calls announce, and only then
 * attaches the GSource. From there on prepare flushes requests and announces a read, check reads
 * or cancels, and dispatch runs the listeners, so globals that come or go later still reach
 * announce and withdraw. The source and Connection::roundtrip share the reading flag, which keeps
 * announced reads balanced. A failure in either ends in lose.
 */
#include "platform/wayland/connection.h"

#include "platform/wayland/layer_shell_protocol.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/seat.h"
#include "wayland/viewporter-client-protocol.h"
#include "wayland/wlr-data-control-unstable-v1-client-protocol.h"
#include "wayland/wlr-screencopy-unstable-v1-client-protocol.h"
#include "wayland/xdg-output-unstable-v1-client-protocol.h"
#include "wayland/xdg-shell-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <glib.h>
#include <string>
#include <vector>
#include <wayland-client.h>

namespace vm::wayland {

namespace {

// The GLib side of the connection. It follows libwayland's protocol for readers that
// share a display: announce the read in prepare, read or cancel in check, dispatch what
// was queued in dispatch. Nothing here blocks.
struct EventSource {
    // Has to be the first member: GLib allocates the whole block and passes it around as a GSource
    // pointer, which the callbacks cast back.
    GSource source;
    Connection* connection;
    // Identifies the display's descriptor within the source; prepare changes the awaited
    // conditions through it and check asks what happened.
    gpointer tag;
    // True from a successful wl_display_prepare_read until the one read or cancel that must answer
    // it. Connection::roundtrip and the destructor look at it too.
    bool reading;
    // Carries a failed read from check to dispatch, which declares the connection lost.
    bool failed;
};

// A protocol error is reported with the interface, object and code the compositor named. Any other
// error is an errno value, and when the display recorded none (code 0) the text is that of EPIPE.
Error error_of(wl_display* display)
{
    int const code = wl_display_get_error(display);
    if (code == EPROTO) {
        const wl_interface* interface = nullptr;
        uint32_t id = 0;
        uint32_t const protocol_code = wl_display_get_protocol_error(display, &interface, &id);
        return Error::from("the compositor ended the connection for a protocol error (" +
                           std::string(interface ? interface->name : "unknown") + " #" + std::to_string(id) +
                           ", code " + std::to_string(protocol_code) + ")");
    }
    return Error::from(std::string("the connection to the compositor is lost: ") +
                       std::strerror(code ? code : EPIPE));
}

// Returning TRUE skips the wait and goes to dispatch, either to drain queued events or, after a
// loss, to let the source remove itself. A read still announced from an earlier pass is kept, as a
// second announcement would need a second read or cancel.
gboolean source_prepare(GSource* base, gint* timeout) noexcept
{
    auto* source = reinterpret_cast<EventSource*>(base);
    wl_display* display = source->connection->display();
    *timeout = -1;
    if (source->connection->is_lost())
        return TRUE;
    if (source->reading)
        return FALSE;
    // Events already queued are dispatched before anything is read.
    if (wl_display_prepare_read(display) != 0)
        return TRUE;
    source->reading = true;
    GIOCondition wanted = G_IO_IN;
    // EAGAIN means the socket is full and requests remain in the buffer. Waiting for G_IO_OUT as
    // well wakes the loop when there is room, and the following prepare flushes the rest.
    if (wl_display_flush(display) < 0 && errno == EAGAIN)
        wanted = GIOCondition(G_IO_IN | G_IO_OUT);
    g_source_modify_unix_fd(base, source->tag, wanted);
    return FALSE;
}

gboolean source_check(GSource* base) noexcept
{
    auto* source = reinterpret_cast<EventSource*>(base);
    wl_display* display = source->connection->display();
    auto const happened = g_source_query_unix_fd(base, source->tag);
    // The announcement is already gone, for example cancelled by Connection::roundtrip, so there
    // is nothing to read or cancel; dispatch just handles what may be queued.
    if (!source->reading)
        return TRUE;
    // Cleared before the branches because both end the announcement: wl_display_read_events does
    // so even when it fails.
    source->reading = false;
    if (happened & (G_IO_IN | G_IO_HUP | G_IO_ERR)) {
        if (wl_display_read_events(display) < 0)
            source->failed = true;
        return TRUE;
    }
    wl_display_cancel_read(display);
    return (happened & G_IO_OUT) != 0;
}

gboolean source_dispatch(GSource* base, GSourceFunc, gpointer) noexcept
{
    auto* source = reinterpret_cast<EventSource*>(base);
    Connection* connection = source->connection;
    // A loss found by Connection::roundtrip leaves the source attached; prepare then reports it
    // ready and it is removed here. The connection's own reference keeps m_source valid until the
    // destructor.
    if (connection->is_lost())
        return G_SOURCE_REMOVE;
    // The requests the listeners make are sent by the next prepare, before the wait.
    if (source->failed || wl_display_dispatch_pending(connection->display()) < 0) {
        connection->lose(error_of(connection->display()));
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {
    .prepare = source_prepare,
    .check = source_check,
    .dispatch = source_dispatch,
    .finalize = nullptr,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

void on_global(void* data, wl_registry* registry, uint32_t global, const char* interface,
               uint32_t version) noexcept
{
    static_cast<Connection*>(data)->announce(registry, global, interface, version);
}

void on_global_remove(void* data, wl_registry*, uint32_t global) noexcept
{
    static_cast<Connection*>(data)->withdraw(global);
}

const wl_registry_listener registry_listener = {
    .global = on_global,
    .global_remove = on_global_remove,
};

// Binds at the lower of the two versions: offered 9 and known 7 gives 7, offered 5 gives 5. Asking
// for more than is offered is a protocol error, and going above the known version could bring
// events the listeners here do not handle.
template <typename T>
T* bind(wl_registry* registry, uint32_t global, const wl_interface& interface, uint32_t offered,
        uint32_t known)
{
    return static_cast<T*>(wl_registry_bind(registry, global, &interface, std::min(offered, known)));
}

} // namespace

Result<std::unique_ptr<Connection>> Connection::open(const char* name)
{
    wl_display* display = wl_display_connect(name);
    if (!display)
        return Error::from(std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno));
    // Owned from here on, so each early return below disconnects through the destructor.
    std::unique_ptr<Connection> connection(new Connection(display));

    connection->m_registry = wl_display_get_registry(display);
    // The listener keeps the raw address, which stays the same when the unique_ptr is returned.
    wl_registry_add_listener(connection->m_registry, &registry_listener, connection.get());
    // The first round trip brings the globals; the second what the outputs and the seat
    // say about themselves (xdg-output included, requested while binding).
    for (int i = 0; i < 2; ++i) {
        if (wl_display_roundtrip(display) < 0)
            return error_of(display);
    }
    if (!connection->m_compositor || !connection->m_shm)
        return Error::from("the compositor offers no wl_compositor or wl_shm");
    // Surfaces here use buffer transforms and damage in buffer pixels (version 4, 2014).
    if (wl_compositor_get_version(connection->m_compositor) < WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        return Error::from("the compositor's wl_compositor is older than version 4");

    auto* source = reinterpret_cast<EventSource*>(g_source_new(&source_funcs, sizeof(EventSource)));
    source->connection = connection.get();
    source->reading = false;
    source->failed = false;
    source->tag = g_source_add_unix_fd(&source->source, wl_display_get_fd(display), G_IO_IN);
    g_source_set_name(&source->source, "vellumark wayland");
    // The source goes to the calling thread's default context, so the listeners run in whichever
    // loop iterates that context.
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(&source->source, context);
    g_main_context_unref(context);
    // Keeps the reference from g_source_new; the context holds one of its own.
    connection->m_source = &source->source;
    return connection;
}

Connection::Connection(wl_display* display) : m_display(display), m_outputs(std::make_unique<Outputs>()) {}

Connection::~Connection()
{
    // The source goes first, so that no callback can reach a half-destroyed connection. An
    // announced read is cancelled while the display still exists.
    if (m_source) {
        auto* source = reinterpret_cast<EventSource*>(m_source);
        if (source->reading)
            wl_display_cancel_read(m_display);
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
    m_seat.reset();
    m_outputs.reset();
    if (m_data_control)
        zwlr_data_control_manager_v1_destroy(m_data_control);
    if (m_screencopy)
        zwlr_screencopy_manager_v1_destroy(m_screencopy);
    if (m_layer_shell) {
        // The destroy request exists only from version 3 of the interface. For an older object the
        // proxy is freed on this side and nothing is sent.
        if (zwlr_layer_shell_v1_get_version(m_layer_shell) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
            zwlr_layer_shell_v1_destroy(m_layer_shell);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_layer_shell));
    }
    if (m_output_manager)
        zxdg_output_manager_v1_destroy(m_output_manager);
    if (m_wm_base)
        xdg_wm_base_destroy(m_wm_base);
    if (m_viewporter)
        wp_viewporter_destroy(m_viewporter);
    if (m_subcompositor)
        wl_subcompositor_destroy(m_subcompositor);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    if (m_registry)
        wl_registry_destroy(m_registry);
    // The destroy calls above only queue their requests; disconnecting does not send them.
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

// Runs for each global, both during open and later. The null checks keep the first of each kind
// and ignore further ones, except for outputs, each of which is added. The last argument to bind
// is the highest version used here; raising it means handling the events that version adds.
void Connection::announce(wl_registry* registry, uint32_t global, const char* interface, uint32_t version)
{
    std::string_view const name = interface;
    if (name == wl_compositor_interface.name && !m_compositor)
        m_compositor = bind<wl_compositor>(registry, global, wl_compositor_interface, version, 4);
    else if (name == wl_shm_interface.name && !m_shm)
        m_shm = bind<wl_shm>(registry, global, wl_shm_interface, version, 1);
    else if (name == wl_subcompositor_interface.name && !m_subcompositor)
        m_subcompositor = bind<wl_subcompositor>(registry, global, wl_subcompositor_interface, version, 1);
    else if (name == wp_viewporter_interface.name && !m_viewporter)
        m_viewporter = bind<wp_viewporter>(registry, global, wp_viewporter_interface, version, 1);
    else if (name == zwlr_layer_shell_v1_interface.name && !m_layer_shell)
        m_layer_shell =
            bind<zwlr_layer_shell_v1>(registry, global, zwlr_layer_shell_v1_interface, version, 3);
    else if (name == zwlr_screencopy_manager_v1_interface.name && !m_screencopy)
        m_screencopy = bind<zwlr_screencopy_manager_v1>(registry, global,
                                                        zwlr_screencopy_manager_v1_interface, version, 3);
    else if (name == zwlr_data_control_manager_v1_interface.name && !m_data_control)
        m_data_control = bind<zwlr_data_control_manager_v1>(
            registry, global, zwlr_data_control_manager_v1_interface, version, 2);
    else if (name == xdg_wm_base_interface.name && !m_wm_base) {
        m_wm_base = bind<xdg_wm_base>(registry, global, xdg_wm_base_interface, version, 1);
        // The compositor asks now and then whether the program still answers.
        static const xdg_wm_base_listener pong = {
            .ping = [](void*, xdg_wm_base* base,
                       uint32_t serial) noexcept { xdg_wm_base_pong(base, serial); },
        };
        // libwayland stores the pointer to the listener, not a copy, hence the static above.
        xdg_wm_base_add_listener(m_wm_base, &pong, nullptr);
    } else if (name == zxdg_output_manager_v1_interface.name && !m_output_manager) {
        m_output_manager =
            bind<zxdg_output_manager_v1>(registry, global, zxdg_output_manager_v1_interface, version, 3);
        // Globals come in no promised order, so outputs may have been added before their manager
        // is known.
        m_outputs->use_manager(m_output_manager);
    } else if (name == wl_output_interface.name)
        m_outputs->add(registry, global, version);
    else if (name == wl_seat_interface.name && !m_seat)
        m_seat =
            std::make_unique<Seat>(bind<wl_seat>(registry, global, wl_seat_interface, version, 7), global);
}

// Only outputs and the seat are followed when they go. Once the seat is reset, announce accepts
// the next one that appears.
void Connection::withdraw(uint32_t global)
{
    if (m_outputs->remove(global))
        return;
    if (m_seat && m_seat->global() == global)
        m_seat.reset();
}

// For requests that should not wait for the main loop's next prepare. What the socket does not
// take now stays buffered for that prepare.
void Connection::flush()
{
    if (!m_lost)
        wl_display_flush(m_display);
}

// Blocks until the compositor has answered everything sent so far, and runs listeners meanwhile,
// so outputs and the seat may change during the call. A failure calls the lost watches before this
// returns.
void Connection::roundtrip()
{
    if (m_lost)
        return;
    // The main loop may hold a read announced in its prepare step that its check step has
    // not ended (a source of higher priority was ready first): a second reader on this
    // thread would wait for it for ever. The next prepare announces it again.
    auto* source = reinterpret_cast<EventSource*>(m_source);
    if (source && source->reading) {
        wl_display_cancel_read(m_display);
        source->reading = false;
    }
    if (wl_display_roundtrip(m_display) < 0)
        lose(error_of(m_display));
}

// Ids are not reused, so unwatching one that has already fired does nothing. A watch added after
// lose has finished is not called; look at is_lost first.
uint64_t Connection::watch_lost(LostWatch watch)
{
    uint64_t const id = m_next_watch++;
    m_lost_watches.emplace(id, std::move(watch));
    return id;
}

void Connection::unwatch_lost(uint64_t id)
{
    m_lost_watches.erase(id);
}

// The flag is set before any watch runs, so a nested lose, flush or roundtrip returns at once.
void Connection::lose(Error error)
{
    if (m_lost)
        return;
    m_lost = true;
    // A watcher may end other watchers' owners: each one still watching hears of it once.
    while (!m_lost_watches.empty()) {
        // Moved out and erased before the call, because the watch may itself change the container.
        // If the first of three watches unwatches the second, the loop goes on with the third.
        auto watch = std::move(m_lost_watches.begin()->second);
        m_lost_watches.erase(m_lost_watches.begin());
        watch(error);
    }
}

} // namespace vm::wayland
