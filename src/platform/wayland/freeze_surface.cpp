#include "platform/wayland/freeze_surface.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/layer_surface.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/screencopy.h"
#include "platform/wayland/seat.h"
#include "platform/wayland/shm.h"
#include "wayland/viewporter-client-protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <linux/input-event-codes.h>
#include <utility>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace vm::wayland {

namespace {

// The page's alpha byte: 0.35 of 255, as CSS colours are stored.
constexpr uint32_t shade_alpha = 89;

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

// A frame put together here, which the compositor may still be reading.
struct FreezeSurface::Canvas {
    std::unique_ptr<ShmBuffer> buffer;
    FreezeSurface* owner = nullptr;
    bool busy = false;

    void released()
    {
        busy = false;
        // The selection drawn meanwhile is the one to show.
        if (std::exchange(owner->m_compose_waiting, false))
            owner->present_composed();
    }
};

namespace {

void on_canvas_release(void* data, wl_buffer*) noexcept
{
    static_cast<FreezeSurface::Canvas*>(data)->released();
}

const wl_buffer_listener canvas_listener = {
    .release = on_canvas_release,
};

} // namespace

uint8_t FreezeSurface::dim(uint8_t colour)
{
    uint32_t const t = uint32_t(colour) * (255 - shade_alpha) + 128u;
    return uint8_t((t + (t >> 8)) >> 8);
}

Result<std::unique_ptr<FreezeSurface>>
FreezeSurface::prepare(Connection& connection, const std::string& output, Listener listener, Dimming dimming)
{
    auto const info = connection.outputs().find(output);
    if (!info)
        return Error::from("no output is named " + output);
    std::unique_ptr<FreezeSurface> self(new FreezeSurface(connection, output, std::move(listener)));
    self->m_scale = info->scale;
    self->m_dimming = dimming;
    self->m_surface = TRY(LayerSurface::create(connection, connection.outputs().handle(info->name),
                                               LayerSurface::Layer::Overlay,
                                               LayerSurface::Keyboard::Exclusive, "vellumark-freeze"));
    if (self->shades())
        TRY(self->build_shade());

    FreezeSurface* raw = self.get();
    self->m_surface->on_configure([raw] { raw->configured(); });
    self->m_surface->on_closed([raw] {
        raw->report_gone(Error::from("the compositor took the frozen screen of " + raw->m_output + " away"));
    });

    // Nothing comes before the frame: a surface without a buffer has no place on screen.
    self->m_input = std::make_unique<SurfaceInput>();
    self->m_input->enter = [raw](uint32_t, double x, double y) { raw->pointer_moved(x, y, 0); };
    self->m_input->motion = [raw](double x, double y, uint32_t time) { raw->pointer_moved(x, y, time); };
    self->m_input->button = [raw](uint32_t code, bool pressed, uint32_t time) {
        int const button = pointer_button(code);
        if (button < 0 || !raw->m_listener.pointer || !raw->reporting())
            return;
        auto const type = pressed ? PointerEvent::Type::Down : PointerEvent::Type::Up;
        raw->m_listener.pointer(raw->event_at(type, raw->m_last_x, raw->m_last_y, time, button));
    };
    self->m_input->key = [raw](uint32_t keysym, bool pressed, uint32_t) {
        if (pressed && keysym == XKB_KEY_Escape && raw->m_listener.escape && raw->reporting())
            raw->m_listener.escape();
    };
    if (connection.seat())
        connection.seat()->route(self->m_surface->surface(), self->m_input.get());
    self->m_lost_watch = connection.watch_lost([raw](const Error& error) {
        raw->m_lost_watch = 0;
        raw->report_gone(error);
    });
    connection.flush();
    return self;
}

Result<void> FreezeSurface::show_frame(std::shared_ptr<const OutputFrame> frame)
{
    if (m_frame)
        return Error::from("the frozen screen of " + m_output + " shows a frame already");
    if (frame->output() != m_output)
        return Error::from("a frame of " + frame->output() + " cannot freeze " + m_output);
    auto const& layout = frame->layout();
    m_width = layout.shown_width();
    m_height = layout.shown_height();
    if (!shades())
        TRY(build_dimmed_copy(TRY(frame->to_picture())));
    m_frame = std::move(frame);
    // Where the compositor has answered already, the frame goes up now.
    if (m_surface->configured())
        configured();
    return {};
}

Result<std::unique_ptr<FreezeSurface>> FreezeSurface::show(Connection& connection,
                                                           std::shared_ptr<const OutputFrame> frame,
                                                           Listener listener, Dimming dimming)
{
    auto self = TRY(prepare(connection, frame->output(), std::move(listener), dimming));
    TRY(self->show_frame(std::move(frame)));
    return self;
}

bool FreezeSurface::reporting() const
{
    return m_frame && !m_released;
}

void FreezeSurface::pointer_moved(double x, double y, uint32_t time)
{
    if (!reporting())
        return;
    m_last_x = x;
    m_last_y = y;
    if (m_listener.pointer)
        m_listener.pointer(event_at(PointerEvent::Type::Move, x, y, time, 0));
}

bool FreezeSurface::shades() const
{
    return m_dimming == Dimming::ByCompositor && m_connection.viewporter() && m_connection.subcompositor();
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
    if (m_shade_viewport)
        wp_viewport_destroy(m_shade_viewport);
    if (m_shade_subsurface)
        wl_subsurface_destroy(m_shade_subsurface);
    if (m_shade_surface)
        wl_surface_destroy(m_shade_surface);
    m_surface.reset();
    m_connection.flush();
}

Result<void> FreezeSurface::build_shade()
{
    m_shade_surface = wl_compositor_create_surface(m_connection.compositor());
    m_shade_subsurface =
        wl_subcompositor_get_subsurface(m_connection.subcompositor(), m_shade_surface, m_surface->surface());
    m_shade_viewport = wp_viewporter_get_viewport(m_connection.viewporter(), m_shade_surface);
    // The pointer goes through the shade to the surface beneath.
    wl_region* nowhere = wl_compositor_create_region(m_connection.compositor());
    wl_surface_set_input_region(m_shade_surface, nowhere);
    wl_region_destroy(nowhere);
    return {};
}

Result<void> FreezeSurface::build_dimmed_copy(const Picture& picture)
{
    m_dimmed =
        TRY(ShmBuffer::create(m_connection.shm(), m_width, m_height, m_width * 4, WL_SHM_FORMAT_XRGB8888));
    uint8_t table[256];
    for (unsigned i = 0; i < 256; ++i)
        table[i] = dim(uint8_t(i));
    const uint8_t* in = picture.pixels();
    uint8_t* out = m_dimmed->data();
    for (size_t i = 0; i < size_t(m_width) * m_height; ++i, in += 4, out += 4) {
        uint32_t const word =
            uint32_t(table[in[0]]) << 16 | uint32_t(table[in[1]]) << 8 | table[in[2]] | 0xff000000u;
        std::memcpy(out, &word, 4);
    }
    return {};
}

void FreezeSurface::configured()
{
    // The frame to show comes later: show_frame() goes on from here.
    if (!m_frame)
        return;
    // What the surface shows never changes: one attach for the life of the surface,
    // whatever later configures say (their size is the output's, as before).
    if (m_attached)
        return m_surface->commit();
    m_attached = true;
    if (m_composing) {
        return present_composed([this] {
            if (auto shown = m_listener.shown)
                shown();
        });
    }
    if (m_shade_surface) {
        // The shade is stretched sixteen times: a scale that binary fixed-point numbers
        // hold exactly. pixman, stretching one pixel over 1080 rows, misses the last six.
        // The buffer has a spare pixel all round, so that filtering at the edges finds
        // shade there too.
        uint32_t const width = m_surface->width();
        uint32_t const height = m_surface->height();
        uint32_t const shade_width = (width + 15) / 16 + 2;
        uint32_t const shade_height = (height + 15) / 16 + 2;
        auto shade = ShmBuffer::create(m_connection.shm(), shade_width, shade_height, shade_width * 4,
                                       WL_SHM_FORMAT_ARGB8888);
        if (shade.is_error())
            return report_gone(shade.error());
        m_shade = shade.release_value();
        uint32_t const black = shade_alpha << 24; // premultiplied: black is 0 at any alpha
        for (size_t i = 0; i < size_t(shade_width) * shade_height; ++i)
            std::memcpy(m_shade->data() + i * 4, &black, 4);
        auto const& layout = m_frame->layout();
        wl_surface_attach(m_shade_surface, m_shade->buffer(), 0, 0);
        wp_viewport_set_source(m_shade_viewport, wl_fixed_from_int(1), wl_fixed_from_int(1),
                               wl_fixed_from_double(width / 16.0), wl_fixed_from_double(height / 16.0));
        wp_viewport_set_destination(m_shade_viewport, int32_t(width), int32_t(height));
        wl_surface_damage_buffer(m_shade_surface, 0, 0, int32_t(shade_width), int32_t(shade_height));
        // A subsurface's state waits for its parent's commit: both appear at once.
        wl_surface_commit(m_shade_surface);
        m_surface->attach(m_frame->buffer(), layout.width, layout.height, m_scale, layout.buffer_transform());
    } else {
        m_surface->attach(m_dimmed->buffer(), m_width, m_height, m_scale);
    }
    m_surface->commit([this] {
        if (auto shown = m_listener.shown)
            shown();
    });
}

Result<void> FreezeSurface::build_sources()
{
    auto picture = TRY(m_frame->to_picture());
    if (!m_dimmed)
        TRY(build_dimmed_copy(picture));
    m_plain =
        TRY(ShmBuffer::create(m_connection.shm(), m_width, m_height, m_width * 4, WL_SHM_FORMAT_XRGB8888));
    const uint8_t* in = picture.pixels();
    uint8_t* out = m_plain->data();
    for (size_t i = 0; i < size_t(m_width) * m_height; ++i, in += 4, out += 4) {
        uint32_t const word = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2] | 0xff000000u;
        std::memcpy(out, &word, 4);
    }
    return {};
}

void FreezeSurface::draw_selection(std::optional<Rect> selection, uint32_t outline)
{
    if (!m_frame)
        return;
    if (m_composing && selection == m_selection && outline == m_outline)
        return;
    if (!m_composing) {
        if (!selection)
            return;
        // The first selection: from here on every frame is put together here.
        if (auto built = build_sources(); built.is_error())
            return report_gone(built.error());
        m_composing = true;
    }
    m_selection = selection;
    m_outline = std::max(outline, 1u);
    if (m_attached)
        present_composed();
}

void FreezeSurface::present_composed(std::function<void()> presented)
{
    Canvas* canvas = nullptr;
    for (auto& candidate : m_canvases) {
        if (!candidate->busy) {
            canvas = candidate.get();
            break;
        }
    }
    if (!canvas && m_canvases.size() < 2) {
        auto buffer =
            ShmBuffer::create(m_connection.shm(), m_width, m_height, m_width * 4, WL_SHM_FORMAT_XRGB8888);
        if (buffer.is_error())
            return report_gone(buffer.error());
        auto made = std::make_unique<Canvas>();
        made->buffer = buffer.release_value();
        made->owner = this;
        wl_buffer_add_listener(made->buffer->buffer(), &canvas_listener, made.get());
        canvas = made.get();
        m_canvases.push_back(std::move(made));
    }
    if (!canvas) {
        // Both are on screen or about to be: the latest selection is drawn once the
        // compositor is done with one.
        m_compose_waiting = true;
        return;
    }

    size_t const row = size_t(m_width) * 4;
    uint8_t* out = canvas->buffer->data();
    std::memcpy(out, m_dimmed->data(), row * m_height);
    if (m_selection) {
        // Clipped to the picture, in 64 bits: a selection may reach past the output.
        auto const clip = [](int64_t from, int64_t to, uint32_t size) {
            return std::pair<int64_t, int64_t>{std::clamp<int64_t>(from, 0, size),
                                               std::clamp<int64_t>(to, 0, size)};
        };
        auto const fill = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1, const uint8_t* source) {
            auto const [left, right] = clip(x0, x1, m_width);
            auto const [top, bottom] = clip(y0, y1, m_height);
            if (left >= right)
                return;
            for (int64_t y = top; y < bottom; ++y) {
                uint8_t* line = out + size_t(y) * row + size_t(left) * 4;
                if (source) {
                    std::memcpy(line, source + size_t(y) * row + size_t(left) * 4, size_t(right - left) * 4);
                } else {
                    uint32_t const colour = 0xff000000u | outline_rgb;
                    for (int64_t x = left; x < right; ++x, line += 4)
                        std::memcpy(line, &colour, 4);
                }
            }
        };
        Rect const& s = *m_selection;
        int64_t const x = s.x, y = s.y, w = s.width, h = s.height, o = m_outline;
        if (w > 0 && h > 0)
            fill(x, y, x + w, y + h, m_plain->data());
        fill(x - o, y - o, x + w + o, y, nullptr);
        fill(x - o, y + h, x + w + o, y + h + o, nullptr);
        fill(x - o, y, x, y + h, nullptr);
        fill(x + w, y, x + w + o, y + h, nullptr);
    }

    canvas->busy = true;
    if (m_shade_surface) {
        // The shade goes with the grab's buffer: the frame holds the dimming itself.
        wl_surface_attach(m_shade_surface, nullptr, 0, 0);
        wl_surface_commit(m_shade_surface);
    }
    m_surface->attach(canvas->buffer->buffer(), m_width, m_height, m_scale);
    m_surface->commit(std::move(presented));
}

void FreezeSurface::release_input()
{
    if (m_connection.is_lost())
        return;
    m_surface->take_no_input();
    m_surface->commit();
    // Once the compositor has answered, every event it sent before it let go has been
    // reported. A compositor may still send keys where nothing else takes the keyboard
    // (sway, with no window to give it back to): they are no longer reported.
    m_connection.roundtrip();
    m_released = true;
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
    event.x = to_pixel(x, width, m_width);
    event.y = to_pixel(y, height, m_height);
    return event;
}

void FreezeSurface::report_gone(const Error& error)
{
    if (auto gone = m_listener.gone)
        gone(error);
}

} // namespace vm::wayland
