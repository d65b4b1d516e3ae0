/*
 * Learns which output the compositor puts a new window on, by opening a window of one pixel and
 * waiting to be told where it appeared. start() commits the window without a buffer, the configure
 * event attaches the pixel and so maps it, and the surface's enter event gives the output. Both
 * that event and a lost connection end in finish(), which takes the window down and reports the
 * first result only.
 */
#include "platform/wayland/output_locator.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/shm.h"
#include "wayland/xdg-shell-client-protocol.h"

#include <wayland-client.h>

namespace vm::wayland {

Result<std::unique_ptr<OutputLocator>> OutputLocator::start(Connection& connection, Done done)
{
    if (connection.is_lost())
        return Error::from("the connection to the compositor is lost");
    if (!connection.wm_base())
        return Error::from("the compositor offers no xdg_wm_base");
    std::unique_ptr<OutputLocator> self(new OutputLocator(connection, std::move(done)));
    self->m_clear = TRY(ShmBuffer::create(connection.shm(), 1, 1, 4, WL_SHM_FORMAT_ARGB8888));
    self->m_surface = wl_compositor_create_surface(connection.compositor());
    // Clicks go through it to whatever lies beneath.
    wl_region* nowhere = wl_compositor_create_region(connection.compositor());
    // The region is copied by the compositor, so it can go at once; a null region would instead
    // accept input everywhere.
    wl_surface_set_input_region(self->m_surface, nowhere);
    wl_region_destroy(nowhere);
    static const wl_surface_listener surface_listener = {
        .enter =
            [](void* data, wl_surface*, wl_output* output) noexcept {
                // finish() may lead to the locator's destruction through the caller's callback, so
                // nothing here touches it afterwards.
                auto* self = static_cast<OutputLocator*>(data);
                auto info = self->m_connection.outputs().of(output);
                if (info)
                    self->finish(info->name);
                else
                    self->finish(
                        Error::from("the window went up on an output the compositor has not described"));
            },
        .leave = [](void*, wl_surface*, wl_output*) noexcept {},
    };
    wl_surface_add_listener(self->m_surface, &surface_listener, self.get());
    self->m_xdg_surface = xdg_wm_base_get_xdg_surface(connection.wm_base(), self->m_surface);
    static const xdg_surface_listener xdg_listener = {
        .configure =
            [](void* data, xdg_surface* surface, uint32_t serial) noexcept {
                auto* self = static_cast<OutputLocator*>(data);
                // The acknowledgement must precede the commit that carries the buffer. The
                // proposed size is ignored, so the window stays one pixel large.
                xdg_surface_ack_configure(surface, serial);
                wl_surface_attach(self->m_surface, self->m_clear->buffer(), 0, 0);
                wl_surface_damage_buffer(self->m_surface, 0, 0, 1, 1);
                wl_surface_commit(self->m_surface);
            },
    };
    xdg_surface_add_listener(self->m_xdg_surface, &xdg_listener, self.get());
    self->m_toplevel = xdg_surface_get_toplevel(self->m_xdg_surface);
    static const xdg_toplevel_listener toplevel_listener = {
        .configure = [](void*, xdg_toplevel*, int32_t, int32_t, wl_array*) noexcept {},
        .close = [](void*, xdg_toplevel*) noexcept {},
        .configure_bounds = [](void*, xdg_toplevel*, int32_t, int32_t) noexcept {},
        .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) noexcept {},
    };
    // No handler in this table reads its data pointer, so none is given.
    xdg_toplevel_add_listener(self->m_toplevel, &toplevel_listener, nullptr);
    xdg_toplevel_set_title(self->m_toplevel, "vellumark");
    // No buffer yet: this commit asks for the first configure, and only the answer to it may
    // attach one.
    wl_surface_commit(self->m_surface);
    connection.flush();
    // The watch holds a bare pointer to the locator, which is why the destructor withdraws it.
    self->m_lost_watch = connection.watch_lost([locator = self.get()](const Error& error) {
        // Cleared before finish(), whose callback may destroy the locator: the destructor then
        // leaves this watch alone.
        locator->m_lost_watch = 0;
        locator->finish(error);
    });
    return self;
}

OutputLocator::OutputLocator(Connection& connection, Done done)
    : m_connection(connection), m_done(std::move(done))
{
}

// Drops an unanswered request without calling the callback.
OutputLocator::~OutputLocator()
{
    if (m_lost_watch)
        m_connection.unwatch_lost(m_lost_watch);
    take_down();
}

// Runs from finish() and again from the destructor, so it clears each pointer to make the second
// run harmless. The toplevel goes before its xdg_surface and that before the wl_surface, as
// xdg-shell requires.
void OutputLocator::take_down()
{
    if (m_toplevel)
        xdg_toplevel_destroy(m_toplevel);
    if (m_xdg_surface)
        xdg_surface_destroy(m_xdg_surface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_toplevel = nullptr;
    m_xdg_surface = nullptr;
    m_surface = nullptr;
    if (!m_connection.is_lost())
        m_connection.flush();
}

void OutputLocator::finish(Result<std::string> result)
{
    if (!m_done)
        return;
    // The window goes at once, before the screen is read.
    take_down();
    // Taken out of the member first, because the callback may destroy the locator; the empty
    // member makes any later event return early.
    auto done = std::move(m_done);
    m_done = nullptr;
    done(std::move(result));
}

} // namespace vm::wayland
