/*
 * Finds the pointer by laying a surface over each output and taking the first enter or motion
 * event that reaches one of them. start() builds the covers and routes the seat's input to them,
 * entered() turns the event's position into a PointerSpot, and finish() takes the covers down and
 * hands over the result. A lost connection or a buffer that cannot be made also ends in finish(),
 * and m_done, emptied there, marks the search as over.
 */
#include "platform/wayland/pointer_locator.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/layer_surface.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/seat.h"
#include "platform/wayland/shm.h"

#include <algorithm>
#include <cmath>
#include <wayland-client.h>

namespace vm::wayland {

struct PointerLocator::Cover {
    std::string output;
    std::unique_ptr<LayerSurface> surface;
    std::unique_ptr<ShmBuffer> own_clear; // where a full-size buffer is needed
    SurfaceInput input;
};

Result<std::unique_ptr<PointerLocator>> PointerLocator::start(Connection& connection, Done done)
{
    if (connection.is_lost())
        return Error::from("the connection to the compositor is lost");
    if (!connection.seat() || !connection.seat()->pointer())
        return Error::from("the seat has no pointer");
    auto const outputs = connection.outputs().list();
    if (outputs.empty())
        return Error::from("the compositor lists no outputs");

    std::unique_ptr<PointerLocator> self(new PointerLocator(connection, std::move(done)));
    // With a viewporter one pixel can be stretched to any size, so a single 1 × 1 buffer of 4
    // bytes serves all covers. Without one m_clear stays null and each cover makes its own buffer.
    if (connection.viewporter())
        self->m_clear = TRY(ShmBuffer::create(connection.shm(), 1, 1, 4, WL_SHM_FORMAT_ARGB8888));

    for (auto const& info : outputs) {
        auto cover = std::make_unique<Cover>();
        cover->output = info.name;
        cover->surface = TRY(LayerSurface::create(connection, connection.outputs().handle(info.name),
                                                  LayerSurface::Layer::Overlay, LayerSurface::Keyboard::None,
                                                  "vellumark-pointer"));
        // The cover is a heap object, so this address stays the same when the unique_ptr moves
        // into m_covers and when that vector grows.
        Cover* raw = cover.get();
        PointerLocator* locator = self.get();
        cover->surface->on_configure([locator, raw] {
            auto& surface = *raw->surface;
            if (locator->m_clear) {
                surface.attach(locator->m_clear->buffer(), 1, 1, 1);
            } else if (!raw->own_clear) {
                // The size is known only once the surface is configured, so the buffer cannot be
                // made in start().
                auto buffer =
                    ShmBuffer::create(locator->m_connection.shm(), surface.width(), surface.height(),
                                      surface.width() * 4, WL_SHM_FORMAT_ARGB8888);
                if (buffer.is_error())
                    return locator->finish(buffer.release_error());
                raw->own_clear = buffer.release_value();
                surface.attach(raw->own_clear->buffer(), surface.width(), surface.height(), 1);
            }
            surface.commit();
        });
        cover->input.enter = [locator, raw](uint32_t, double x, double y) { locator->entered(*raw, x, y); };
        cover->input.motion = [locator, raw](double x, double y, uint32_t) { locator->entered(*raw, x, y); };
        connection.seat()->route(cover->surface->surface(), &cover->input);
        self->m_covers.push_back(std::move(cover));
    }
    self->m_lost_watch = connection.watch_lost([locator = self.get()](const Error& error) {
        // Zero means no watch: the destructor, which `done` may bring on, then does not unwatch
        // this one again.
        locator->m_lost_watch = 0;
        locator->finish(error);
    });
    return self;
}

PointerLocator::PointerLocator(Connection& connection, Done done)
    : m_connection(connection), m_done(std::move(done))
{
}

PointerLocator::~PointerLocator()
{
    if (m_lost_watch)
        m_connection.unwatch_lost(m_lost_watch);
    // The seat was given the address of each cover's input, so the routes must go while the covers
    // still exist.
    for (auto& cover : m_covers) {
        if (m_connection.seat())
            m_connection.seat()->unroute(cover->surface->surface());
    }
}

void PointerLocator::entered(const Cover& cover, double x, double y)
{
    auto info = m_connection.outputs().find(cover.output);
    if (!info)
        return finish(Error::from("the output " + cover.output + " went away"));
    PointerSpot spot;
    spot.output = cover.output;
    spot.x = x;
    spot.y = y;
    // With 1920 logical and 2880 physical pixels, 100.5 becomes 150.75 and so pixel 150; the far
    // edge, 1920, becomes 2880 and is clamped to 2879. A zero size returns first, since it would
    // divide by zero or wrap physical - 1.
    auto const to_physical = [](double at, uint32_t logical, uint32_t physical) {
        if (logical == 0 || physical == 0)
            return 0u;
        auto const pixel = std::floor(at * physical / logical);
        return uint32_t(std::clamp(pixel, 0.0, double(physical - 1)));
    };
    spot.physical_x = to_physical(x, info->logical.width, info->physical_width);
    spot.physical_y = to_physical(y, info->logical.height, info->physical_height);
    finish(std::move(spot));
}

void PointerLocator::finish(Result<PointerSpot> result)
{
    if (!m_done)
        return;
    // The covers go at once, before the caller shows anything of its own.
    for (auto& cover : m_covers) {
        if (m_connection.seat())
            m_connection.seat()->unroute(cover->surface->surface());
    }
    m_covers.clear();
    m_connection.flush();
    // `done` may destroy this locator, so it runs from a local and no member is touched after it.
    auto done = std::move(m_done);
    m_done = nullptr;
    done(std::move(result));
}

} // namespace vm::wayland
