#pragma once

// A surface that covers one whole output on a layer of the wlroots layer shell: anchored
// to all four edges, never moved aside for panels (exclusive zone -1). Where the compositor
// has no layer shell (GNOME Shell), the nearest it offers: a window made fullscreen on the
// output, which the compositor gives the keyboard as it maps it.

#include "base/result.h"
#include "platform/wayland/pixel_layout.h"

#include <cstdint>
#include <functional>
#include <memory>

struct wl_buffer;
struct wl_callback;
struct wl_output;
struct wl_surface;
struct wp_viewport;
struct zwlr_layer_surface_v1;
struct xdg_surface;
struct xdg_toplevel;

namespace vm::wayland {

class Connection;

class LayerSurface {
  public:
    enum class Layer : uint32_t { Background = 0, Bottom = 1, Top = 2, Overlay = 3 };
    enum class Keyboard : uint32_t { None = 0, Exclusive = 1 };

    // Makes the surface and asks for its size; nothing shows until a buffer is attached.
    // `purpose` is the layer shell's namespace, for the compositor's rules.
    static Result<std::unique_ptr<LayerSurface>> create(Connection&, wl_output*, Layer, Keyboard,
                                                        const char* purpose);
    ~LayerSurface();
    LayerSurface(const LayerSurface&) = delete;
    LayerSurface& operator=(const LayerSurface&) = delete;

    wl_surface* surface() const { return m_surface; }
    // The size the compositor gave, logical pixels; 0 × 0 until the first configure.
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    bool configured() const { return m_width != 0; }

    // Called after each configure is acknowledged: the moment to attach a buffer.
    void on_configure(std::function<void()> callback) { m_on_configure = std::move(callback); }
    // Called when the compositor takes the surface away for good (its output went, say).
    void on_closed(std::function<void()> callback) { m_on_closed = std::move(callback); }

    // Attaches a buffer of `buffer_width` × `buffer_height` pixels, laid out under
    // `transform`, to fill the whole surface: through a viewport where the compositor
    // offers one, so that any scale maps buffer pixels onto output pixels; at `scale`
    // otherwise.
    void attach(wl_buffer*, uint32_t buffer_width, uint32_t buffer_height, int32_t scale,
                Transform transform = Transform::Normal);
    // From the next commit on, neither the pointer nor the keyboard reaches the surface:
    // they go to whatever lies beneath.
    void take_no_input();
    // Commits, and calls `presented` once the compositor has drawn that commit.
    void commit(std::function<void()> presented = nullptr);

    // For the listeners.
    void configure(uint32_t serial, uint32_t width, uint32_t height);
    void configure_toplevel(uint32_t serial);
    void size_toplevel(int32_t width, int32_t height);
    void close();
    void frame_done();

  private:
    explicit LayerSurface(Connection&);

    Connection& m_connection;
    wl_surface* m_surface = nullptr;
    zwlr_layer_surface_v1* m_layer = nullptr;
    xdg_surface* m_xdg_surface = nullptr; // where there is no layer shell
    xdg_toplevel* m_toplevel = nullptr;
    uint32_t m_output_width = 0; // the output's logical size, until the compositor says
    uint32_t m_output_height = 0;
    int32_t m_pending_width = 0;
    int32_t m_pending_height = 0;
    wp_viewport* m_viewport = nullptr;
    wl_callback* m_frame = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::function<void()> m_on_configure;
    std::function<void()> m_on_closed;
    std::function<void()> m_presented;
};

} // namespace vm::wayland
