/*
 * Covers one whole output with a wl_surface, either as a layer surface or, where there is no layer
 * shell, as a fullscreen xdg toplevel. create() sends the role, the size wishes and a first
 * commit; the compositor's configure then arrives through the C listeners, is acknowledged, stored
 * as the size and handed to the caller's callback. The caller answers with attach() and commit(),
 * since everything attach() sets stays pending until a commit. The listeners hold a bare pointer
 * to the object, so its protocol objects must not outlive it.
 */
#include "platform/wayland/layer_surface.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/layer_shell_protocol.h"
#include "platform/wayland/outputs.h"
#include "wayland/viewporter-client-protocol.h"
#include "wayland/xdg-shell-client-protocol.h"

#include <wayland-client.h>

namespace vm::wayland {

namespace {

LayerSurface* surface_of(void* data)
{
    return static_cast<LayerSurface*>(data);
}

void on_configure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t width,
                  uint32_t height) noexcept
{
    surface_of(data)->configure(serial, width, height);
}

void on_closed(void* data, zwlr_layer_surface_v1*) noexcept
{
    surface_of(data)->close();
}

// libwayland keeps the address of a listener table, not a copy, so these tables have static
// storage.
const zwlr_layer_surface_v1_listener layer_listener = {
    .configure = on_configure,
    .closed = on_closed,
};

void on_frame_done(void* data, wl_callback*, uint32_t) noexcept
{
    surface_of(data)->frame_done();
}

const wl_callback_listener frame_listener = {
    .done = on_frame_done,
};

const xdg_surface_listener xdg_listener = {
    .configure = [](void* data, xdg_surface*,
                    uint32_t serial) noexcept { surface_of(data)->configure_toplevel(serial); },
};

// The size arrives here first and is only noted; the xdg_surface configure that follows closes the
// group and puts it to use. The empty handlers are needed because libwayland aborts on an event
// whose slot is null.
const xdg_toplevel_listener toplevel_listener = {
    .configure = [](void* data, xdg_toplevel*, int32_t width, int32_t height,
                    wl_array*) noexcept { surface_of(data)->size_toplevel(width, height); },
    .close = [](void* data, xdg_toplevel*) noexcept { surface_of(data)->close(); },
    .configure_bounds = [](void*, xdg_toplevel*, int32_t, int32_t) noexcept {},
    .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) noexcept {},
};

} // namespace

Result<std::unique_ptr<LayerSurface>> LayerSurface::create(Connection& connection, wl_output* output,
                                                           Layer layer, Keyboard keyboard,
                                                           const char* purpose)
{
    if (connection.is_lost())
        return Error::from("the connection to the compositor is lost");
    // A fullscreen window stands in for Overlay alone: without a layer shell the other layers fail
    // here, and so does Overlay if xdg_wm_base is missing too.
    if (!connection.layer_shell() && (!connection.wm_base() || layer != Layer::Overlay))
        return Error::from("the compositor offers no layer shell (zwlr_layer_shell_v1)");
    std::unique_ptr<LayerSurface> self(new LayerSurface(connection));
    self->m_surface = wl_compositor_create_surface(connection.compositor());
    if (!connection.layer_shell()) {
        // Kept as the fallback for a configure that leaves the size open. For an output not yet
        // described both stay 0, and configure_toplevel() then waits for a real size.
        if (auto info = connection.outputs().of(output)) {
            self->m_output_width = uint32_t(info->logical.width);
            self->m_output_height = uint32_t(info->logical.height);
        }
        self->m_xdg_surface = xdg_wm_base_get_xdg_surface(connection.wm_base(), self->m_surface);
        xdg_surface_add_listener(self->m_xdg_surface, &xdg_listener, self.get());
        self->m_toplevel = xdg_surface_get_toplevel(self->m_xdg_surface);
        xdg_toplevel_add_listener(self->m_toplevel, &toplevel_listener, self.get());
        xdg_toplevel_set_title(self->m_toplevel, purpose);
        xdg_toplevel_set_fullscreen(self->m_toplevel, output);
        if (connection.viewporter())
            self->m_viewport = wp_viewporter_get_viewport(connection.viewporter(), self->m_surface);
        // This commit must carry no buffer: xdg-shell allows one only after the first configure
        // has been acknowledged.
        wl_surface_commit(self->m_surface);
        connection.flush();
        return self;
    }
    self->m_layer = zwlr_layer_shell_v1_get_layer_surface(connection.layer_shell(), self->m_surface, output,
                                                          static_cast<uint32_t>(layer), purpose);
    zwlr_layer_surface_v1_add_listener(self->m_layer, &layer_listener, self.get());
    zwlr_layer_surface_v1_set_anchor(
        self->m_layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Zero leaves both dimensions to the compositor, which the protocol permits only with opposite
    // edges anchored, as they are above.
    zwlr_layer_surface_v1_set_size(self->m_layer, 0, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(self->m_layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(self->m_layer, static_cast<uint32_t>(keyboard));
    if (connection.viewporter())
        self->m_viewport = wp_viewporter_get_viewport(connection.viewporter(), self->m_surface);
    // The first commit carries no buffer: it asks the compositor for a size.
    wl_surface_commit(self->m_surface);
    connection.flush();
    return self;
}

LayerSurface::LayerSurface(Connection& connection) : m_connection(connection) {}

LayerSurface::~LayerSurface()
{
    // Destroying a pending frame callback keeps its done event from reaching a deleted object. The
    // role objects go before the wl_surface, and the toplevel before its xdg_surface, because the
    // protocol demands that order.
    if (m_frame)
        wl_callback_destroy(m_frame);
    if (m_viewport)
        wp_viewport_destroy(m_viewport);
    if (m_layer)
        zwlr_layer_surface_v1_destroy(m_layer);
    if (m_toplevel)
        xdg_toplevel_destroy(m_toplevel);
    if (m_xdg_surface)
        xdg_surface_destroy(m_xdg_surface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    // Without the flush the requests would sit in the client's buffer and the surface could stay
    // on screen.
    m_connection.flush();
}

void LayerSurface::configure(uint32_t serial, uint32_t width, uint32_t height)
{
    // The acknowledgement goes out before the callback runs, because the callback may attach and
    // commit a buffer for this very size.
    zwlr_layer_surface_v1_ack_configure(m_layer, serial);
    m_width = width;
    m_height = height;
    // A copy, so that the callback may destroy this surface.
    if (auto callback = m_on_configure)
        callback();
}

void LayerSurface::size_toplevel(int32_t width, int32_t height)
{
    m_pending_width = width;
    m_pending_height = height;
}

// Each dimension falls back separately: a configure of 0 × 0 on an output of 1920 × 1080 logical
// pixels gives 1920 × 1080.
void LayerSurface::configure_toplevel(uint32_t serial)
{
    xdg_surface_ack_configure(m_xdg_surface, serial);
    // Fullscreen: the output's size, which the compositor may leave to the client.
    m_width = m_pending_width > 0 ? uint32_t(m_pending_width) : m_output_width;
    m_height = m_pending_height > 0 ? uint32_t(m_pending_height) : m_output_height;
    // With no size from either side there is nothing to draw for, so the caller is not called
    // until a later configure brings one.
    if (m_width == 0 || m_height == 0)
        return;
    if (auto callback = m_on_configure)
        callback();
}

// Only passes the news on; the protocol objects stay until the destructor runs, which the callback
// may itself bring about.
void LayerSurface::close()
{
    if (auto callback = m_on_closed)
        callback();
}

void LayerSurface::attach(wl_buffer* buffer, uint32_t buffer_width, uint32_t buffer_height, int32_t scale,
                          Transform transform)
{
    wl_surface_attach(m_surface, buffer, 0, 0);
    wl_surface_set_buffer_transform(m_surface, int32_t(transform));
    // The destination alone sets the surface's size here, so the buffer scale goes back to 1. On
    // an output of 2560 × 1440 pixels shown at 1.25, a buffer of that size is mapped onto 2048 ×
    // 1152 logical pixels, one to one on the screen.
    if (m_viewport && m_width > 0 && m_height > 0) {
        wl_surface_set_buffer_scale(m_surface, 1);
        wp_viewport_set_destination(m_viewport, int32_t(m_width), int32_t(m_height));
    } else {
        // Without a viewport the surface's size is the buffer's divided by the scale: 3840 × 2160
        // at scale 2 covers 1920 × 1080.
        wl_surface_set_buffer_scale(m_surface, scale);
    }
    // Damage is given in buffer pixels, so it covers the whole picture whatever the scale and
    // transform.
    wl_surface_damage_buffer(m_surface, 0, 0, int32_t(buffer_width), int32_t(buffer_height));
}

void LayerSurface::take_no_input()
{
    if (m_layer)
        zwlr_layer_surface_v1_set_keyboard_interactivity(m_layer, static_cast<uint32_t>(Keyboard::None));
    // An empty region takes no input, whereas a null one would mean the whole surface. The
    // compositor copies it, so it can be destroyed straight after.
    wl_region* nowhere = wl_compositor_create_region(m_connection.compositor());
    wl_surface_set_input_region(m_surface, nowhere);
    wl_region_destroy(nowhere);
}

void LayerSurface::commit(std::function<void()> presented)
{
    // A new callback replaces one still waiting, which is then never called; a commit without a
    // callback leaves the waiting one in place.
    if (presented) {
        if (m_frame)
            wl_callback_destroy(m_frame);
        m_presented = std::move(presented);
        // The frame request belongs to the next commit, so it must come before wl_surface_commit.
        m_frame = wl_surface_frame(m_surface);
        wl_callback_add_listener(m_frame, &frame_listener, this);
    }
    wl_surface_commit(m_surface);
    m_connection.flush();
}

void LayerSurface::frame_done()
{
    wl_callback_destroy(m_frame);
    m_frame = nullptr;
    // Moved out and cleared before the call, so that the callback may commit again with a new
    // callback or destroy this surface.
    if (auto presented = std::move(m_presented)) {
        m_presented = nullptr;
        presented();
    }
}

} // namespace vm::wayland
