#pragma once

// A connection of the program's own to the Wayland compositor: the globals it uses, its
// outputs and seat, and a GLib source that reads and dispatches its events on the
// thread-default main loop. It is separate from GTK's connection, whichever backend GTK
// runs on, so that a protocol error here ends only this connection, never GTK's.
//
// The connection and the objects made on it are used from the main loop's thread, and the
// connection is never destroyed from inside one of its own callbacks.

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

typedef struct _GSource GSource;
struct wl_compositor;
struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_subcompositor;
struct wp_viewporter;
struct zwlr_data_control_manager_v1;
struct zwlr_layer_shell_v1;
struct zwlr_screencopy_manager_v1;
struct zxdg_output_manager_v1;
struct xdg_wm_base;

namespace vm::wayland {

class Outputs;
class Seat;

class Connection {
  public:
    // Connects to the compositor WAYLAND_DISPLAY names (or `name`), binds its globals and
    // waits for its outputs and seat to be described: a few round trips, once, at start.
    static Result<std::unique_ptr<Connection>> open(const char* name = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* display() const { return m_display; }
    // Null where the compositor does not offer them.
    wl_compositor* compositor() const { return m_compositor; }
    wl_shm* shm() const { return m_shm; }
    wl_subcompositor* subcompositor() const { return m_subcompositor; }
    wp_viewporter* viewporter() const { return m_viewporter; }
    zwlr_layer_shell_v1* layer_shell() const { return m_layer_shell; }
    zwlr_screencopy_manager_v1* screencopy() const { return m_screencopy; }
    zwlr_data_control_manager_v1* data_control() const { return m_data_control; }
    xdg_wm_base* wm_base() const { return m_wm_base; }
    Outputs& outputs() const { return *m_outputs; }
    // The first seat the compositor announced; null while it has none.
    Seat* seat() const { return m_seat.get(); }

    // Sends the requests made so far; the main loop does so too before each wait.
    void flush();
    // Sends the requests made so far and waits for the compositor to have handled them,
    // dispatching what it sends meanwhile: from the main loop's thread, never from inside
    // a callback of this connection.
    void roundtrip();

    // Once the compositor has closed the connection or ended it for a protocol error,
    // every object made on it is dead: watchers hear of it once, from the main loop.
    bool is_lost() const { return m_lost; }
    using LostWatch = std::function<void(const Error&)>;
    uint64_t watch_lost(LostWatch);
    void unwatch_lost(uint64_t id);

    // For the event source and the registry listener.
    void lose(Error);
    void announce(wl_registry*, uint32_t global, const char* interface, uint32_t version);
    void withdraw(uint32_t global);

  private:
    explicit Connection(wl_display*);

    wl_display* m_display;
    wl_registry* m_registry = nullptr;
    wl_compositor* m_compositor = nullptr;
    wl_shm* m_shm = nullptr;
    wl_subcompositor* m_subcompositor = nullptr;
    wp_viewporter* m_viewporter = nullptr;
    zwlr_layer_shell_v1* m_layer_shell = nullptr;
    zwlr_screencopy_manager_v1* m_screencopy = nullptr;
    zwlr_data_control_manager_v1* m_data_control = nullptr;
    zxdg_output_manager_v1* m_output_manager = nullptr;
    xdg_wm_base* m_wm_base = nullptr;
    std::unique_ptr<Outputs> m_outputs;
    std::unique_ptr<Seat> m_seat;
    GSource* m_source = nullptr;
    bool m_lost = false;
    uint64_t m_next_watch = 1;
    std::map<uint64_t, LostWatch> m_lost_watches;
};

} // namespace vm::wayland
