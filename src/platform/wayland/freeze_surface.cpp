#include "platform/wayland/freeze_surface.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/layer_surface.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/screencopy.h"
#include "platform/wayland/seat.h"
#include "platform/wayland/shm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace vm::wayland {

uint8_t FreezeSurface::dim(uint8_t colour)
{
    // 255 - 89, where 89 is 0.35 of 255 as the page's alpha byte holds it; rounded the way
    // pixman and the X server's Render divide by 255.
    uint32_t const t = uint32_t(colour) * 166u + 128u;
    return uint8_t((t + (t >> 8)) >> 8);
}

namespace {

// The picture, dimmed, as XRGB8888 words.
void fill_dimmed(const Picture& picture, uint8_t* out)
{
    uint8_t table[256];
    for (unsigned i = 0; i < 256; ++i)
        table[i] = FreezeSurface::dim(uint8_t(i));
    const uint8_t* in = picture.pixels();
    size_t const count = size_t(picture.width()) * picture.height();
    for (size_t i = 0; i < count; ++i, in += 4, out += 4) {
        uint32_t const word =
            uint32_t(table[in[0]]) << 16 | uint32_t(table[in[1]]) << 8 | table[in[2]] | 0xff000000u;
        std::memcpy(out, &word, 4);
    }
}

int pointer_button(uint32_t code)
{
    switch (code) {
    case BTN_LEFT:
        return 0;
    case BTN_MIDDLE:
        return 1;
    case BTN_RIGHT:
        return 2;
    }
    return -1;
}

} // namespace

Result<std::unique_ptr<FreezeSurface>> FreezeSurface::show(Connection& connection, std::string_view output,
                                                           const Picture& picture, Listener listener)
{
    auto info = connection.outputs().find(output);
    if (!info)
        return Error::from("no output is named " + std::string(output));
    if (picture.width() != info->physical_width || picture.height() != info->physical_height)
        return Error::from("the picture is not the size of " + std::string(output));

    std::unique_ptr<FreezeSurface> self(
        new FreezeSurface(connection, std::string(output), std::move(listener)));
    self->m_scale = info->scale;
    self->m_surface = TRY(LayerSurface::create(connection, connection.outputs().handle(output),
                                               LayerSurface::Layer::Overlay,
                                               LayerSurface::Keyboard::Exclusive, "vellumark-freeze"));
    // The compositor answers the first commit while the picture is dimmed here.
    self->m_buffer = TRY(ShmBuffer::create(connection.shm(), picture.width(), picture.height(),
                                           picture.width() * 4, WL_SHM_FORMAT_XRGB8888));
    fill_dimmed(picture, self->m_buffer->data());

    FreezeSurface* raw = self.get();
    self->m_surface->on_configure([raw] { raw->configured(); });
    self->m_surface->on_closed([raw] {
        raw->report_gone(Error::from("the compositor took the frozen screen of " + raw->m_output + " away"));
    });

    self->m_input = std::make_unique<SurfaceInput>();
    self->m_input->enter = [raw](uint32_t, double x, double y) {
        raw->m_last_x = x;
        raw->m_last_y = y;
        if (raw->m_listener.pointer)
            raw->m_listener.pointer(raw->event_at(PointerEvent::Type::Move, x, y, 0, 0));
    };
    self->m_input->motion = [raw](double x, double y, uint32_t time) {
        raw->m_last_x = x;
        raw->m_last_y = y;
        if (raw->m_listener.pointer)
            raw->m_listener.pointer(raw->event_at(PointerEvent::Type::Move, x, y, time, 0));
    };
    self->m_input->button = [raw](uint32_t code, bool pressed, uint32_t time) {
        int const button = pointer_button(code);
        if (button < 0 || !raw->m_listener.pointer)
            return;
        auto const type = pressed ? PointerEvent::Type::Down : PointerEvent::Type::Up;
        raw->m_listener.pointer(raw->event_at(type, raw->m_last_x, raw->m_last_y, time, button));
    };
    self->m_input->key = [raw](uint32_t keysym, bool pressed, uint32_t) {
        if (pressed && keysym == XKB_KEY_Escape && raw->m_listener.escape)
            raw->m_listener.escape();
    };
    if (connection.seat())
        connection.seat()->route(self->m_surface->surface(), self->m_input.get());
    self->m_lost_watch = connection.watch_lost([raw](const Error& error) {
        raw->m_lost_watch = 0;
        raw->report_gone(error);
    });
    return self;
}

FreezeSurface::FreezeSurface(Connection& connection, std::string output, Listener listener)
    : m_connection(connection), m_output(std::move(output)), m_listener(std::move(listener))
{
}

FreezeSurface::~FreezeSurface()
{
    if (m_lost_watch)
        m_connection.unwatch_lost(m_lost_watch);
    if (m_surface && m_connection.seat())
        m_connection.seat()->unroute(m_surface->surface());
    m_surface.reset();
    m_buffer.reset();
    m_connection.flush();
}

void FreezeSurface::configured()
{
    // The buffer never changes: one attach for the life of the surface, whatever later
    // configures say.
    if (m_attached)
        return m_surface->commit();
    m_attached = true;
    m_surface->attach(m_buffer->buffer(), m_buffer->width(), m_buffer->height(), m_scale);
    m_surface->commit([this] {
        if (auto shown = m_listener.shown)
            shown();
    });
}

PointerEvent FreezeSurface::event_at(PointerEvent::Type type, double x, double y, uint32_t time,
                                     int button) const
{
    PointerEvent event;
    event.type = type;
    event.button = button;
    event.time = time;
    // Surface positions are logical; the picture holds physical pixels.
    uint32_t const width = std::max(m_surface->width(), 1u);
    uint32_t const height = std::max(m_surface->height(), 1u);
    auto const to_pixel = [](double at, uint32_t logical, uint32_t physical) {
        return int32_t(std::clamp(std::floor(at * physical / logical), 0.0, double(physical - 1)));
    };
    event.x = to_pixel(x, width, m_buffer->width());
    event.y = to_pixel(y, height, m_buffer->height());
    return event;
}

void FreezeSurface::report_gone(const Error& error)
{
    if (auto gone = m_listener.gone)
        gone(error);
}

} // namespace vm::wayland
