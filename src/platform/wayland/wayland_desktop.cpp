#include "platform/wayland/wayland_desktop.h"

#include "base/trace.h"
#include "codec/png_decode.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/desktop_crop.h"
#include "platform/wayland/freeze_surface.h"
#include "platform/wayland/kwin_screenshot.h"
#include "platform/wayland/output_locator.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/pointer_locator.h"
#include "platform/wayland/portal_screenshot.h"
#include "platform/wayland/screencopy.h"
#include "platform/wayland/session_offers.h"
#include "platform/wayland/shm.h"
#include "platform/wayland/sway_windows.h"

#include <algorithm>
#include <cstring>
#include <glib.h>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <utility>
#include <wayland-client.h>

namespace vm::wayland {

namespace {

// How long the pointer's place is waited for. sway tells at once; a compositor that
// tells only once the pointer moves would otherwise hold the capture until it does.
constexpr guint locate_limit_ms = 500;
// A window (GNOME) takes a little longer than an overlay surface to go up: the compositor
// places it first.
constexpr guint window_locate_limit_ms = 1000;

// How long the picture waits for the frozen screen to be drawn: a compositor draws nothing
// on an output that is off, and the capture goes on without.
constexpr guint show_limit_ms = 250;

// Desktop pixels: each output at its logical position times the largest scale of all
// outputs, at its own size in device pixels. Logical rectangles never overlap, and each
// output's rectangle here lies within its logical one times that scale, so these never
// overlap either, whatever the mix of scales.
int32_t layout_scale(const Outputs& outputs)
{
    int32_t largest = 1;
    for (auto const& info : outputs.list())
        largest = std::max(largest, info.scale);
    return largest;
}

// The outputs' logical rectangles: the layout that GNOME's picture of the whole desktop has.
std::vector<Rect> logical_layout(const Outputs& outputs)
{
    std::vector<Rect> layout;
    for (auto const& info : outputs.list())
        layout.push_back(info.logical);
    return layout;
}

Rect desktop_rect(const OutputInfo& info, int32_t layout_scale)
{
    return Rect{info.logical.x * layout_scale, info.logical.y * layout_scale, info.physical_width,
                info.physical_height};
}

ScreenPicture to_screen_picture(Picture picture)
{
    auto held = std::make_shared<Picture>(std::move(picture));
    return ScreenPicture{
        .width = held->width(),
        .height = held->height(),
        .rgba = {held->pixels(), held->size_bytes()},
        .storage = held,
    };
}

// The seam's frozen screen: the output is copied first, and the surface goes up with the
// copy as soon as the compositor has made it. The selection waits for the surface, the
// picture until the surface is on screen: the encoding that follows would otherwise hold
// back the surface's first frame.
class FrozenOutput final : public vm::FreezeSurface {
  public:
    FrozenOutput(Connection& connection, const StartGrab& start_grab, const Monitor& monitor)
        : m_connection(connection), m_start_grab(start_grab), m_monitor(monitor),
          m_outline(uint32_t(std::max(1, int(monitor.scale) * 3 / 2)))
    {
    }

    ~FrozenOutput() override
    {
        if (m_answer)
            g_source_remove(m_answer);
    }

    Result<void> start()
    {
        m_grab = TRY(
            m_start_grab(m_connection, m_monitor.name,
                         [this](Result<std::unique_ptr<OutputFrame>> frame) { grabbed(std::move(frame)); }));
        // The surface goes to the compositor while the grab is made: it answers meanwhile,
        // and a surface without a buffer is in no picture of the output.
        if (m_frame || m_failure)
            return {};
        auto prepared = wayland::FreezeSurface::prepare(m_connection, m_monitor.name, listener());
        if (prepared.is_error())
            trace("frozen screen not prepared: " + prepared.error().text);
        else
            m_prepared = prepared.release_value();
        return {};
    }

    void read_picture(PictureReply reply) override
    {
        if (m_failure)
            return reply(*m_failure);
        if (!m_frame || m_showing)
            return m_replies.push_back(std::move(reply));
        // The frame stays on screen: the picture is a copy of its own.
        auto picture = m_frame->to_picture();
        if (picture.is_error())
            return reply(picture.release_error());
        reply(to_screen_picture(picture.release_value()));
    }

    void listen(Listener listener) override { m_listener = std::move(listener); }

    void when_shown(std::function<void()> settled) override
    {
        if (m_settled)
            return settled();
        m_waiters.push_back(std::move(settled));
    }

    void draw_selection(std::optional<Rect> selection) override
    {
        m_selection = selection;
        if (m_surface)
            m_surface->draw_selection(selection, m_outline);
    }

    void release_input() override
    {
        m_released = true;
        m_prepared.reset();
        if (m_surface)
            m_surface->release_input();
    }

  private:
    // The grab has said all it will; it stays until this goes.
    void grabbed(Result<std::unique_ptr<OutputFrame>> frame)
    {
        if (frame.is_error()) {
            m_failure = frame.release_error();
            trace("no frozen screen: " + m_failure->text);
            m_prepared.reset();
            return answer_soon(0);
        }
        m_frame = std::shared_ptr<const OutputFrame>(frame.release_value());
        // The page took over before the copy came: it shows the same by now.
        if (m_released || !show()) {
            m_prepared.reset();
            return answer_soon(0);
        }
        m_showing = true;
        answer_soon(show_limit_ms);
    }

    // Answers the waiting replies from the main loop, outside the connection's callbacks,
    // after `delay_ms` or sooner where asked again with less.
    void answer_soon(guint delay_ms)
    {
        if (m_answer)
            g_source_remove(m_answer);
        m_answer = g_timeout_add(
            delay_ms,
            [](gpointer data) noexcept -> gboolean {
                auto* self = static_cast<FrozenOutput*>(data);
                self->m_answer = 0;
                self->m_showing = false;
                // Shown, failed or out of time: whatever waited for the first frame goes on.
                self->m_settled = true;
                for (auto& settled : std::exchange(self->m_waiters, {}))
                    settled();
                for (auto& reply : std::exchange(self->m_replies, {}))
                    self->read_picture(std::move(reply));
                return G_SOURCE_REMOVE;
            },
            this);
    }

    wayland::FreezeSurface::Listener listener()
    {
        wayland::FreezeSurface::Listener listener;
        listener.pointer = [this](const PointerEvent& event) {
            if (!m_listener.pointer)
                return;
            PointerEvent at_desktop = event;
            at_desktop.x = int32_t(int64_t(m_monitor.rect.x) + event.x);
            at_desktop.y = int32_t(int64_t(m_monitor.rect.y) + event.y);
            m_listener.pointer(at_desktop);
        };
        listener.escape = [this] {
            if (auto escape = m_listener.escape)
                escape();
        };
        listener.shown = [this] {
            trace("frozen screen shown");
            answer_soon(0);
        };
        listener.gone = [this](const Error& error) {
            trace("frozen screen gone: " + error.text);
            // A prepared surface is not used: the frame gets one afresh.
            m_prepared_gone = true;
            answer_soon(0);
        };
        return listener;
    }

    bool show()
    {
        // Made afresh where it could not be made before, or the compositor took it away.
        std::unique_ptr<wayland::FreezeSurface> surface = std::move(m_prepared);
        if (m_prepared_gone)
            surface.reset();
        Result<void> shown{};
        if (surface) {
            shown = surface->show_frame(m_frame);
        } else {
            auto made = wayland::FreezeSurface::show(m_connection, m_frame, listener());
            if (made.is_error())
                shown = made.release_error();
            else
                surface = made.release_value();
        }
        if (shown.is_error()) {
            trace("no frozen screen: " + shown.error().text);
            return false;
        }
        m_surface = std::move(surface);
        if (m_selection)
            m_surface->draw_selection(m_selection, m_outline);
        return true;
    }

    Connection& m_connection;
    const StartGrab& m_start_grab;
    Monitor m_monitor;
    uint32_t m_outline; // device pixels, as the page draws it
    GrabHandle m_grab;
    std::shared_ptr<const OutputFrame> m_frame;
    std::optional<Error> m_failure;
    std::vector<PictureReply> m_replies;
    std::vector<std::function<void()>> m_waiters;
    bool m_settled = false;
    std::unique_ptr<wayland::FreezeSurface> m_prepared; // until the frame is there
    bool m_prepared_gone = false;
    std::unique_ptr<wayland::FreezeSurface> m_surface; // showing the frame
    Listener m_listener;
    std::optional<Rect> m_selection;
    bool m_released = false;
    bool m_showing = false; // the surface is up, its first frame not yet drawn
    guint m_answer = 0;
};

class DataControlOwner final : public ClipboardOwner {
  public:
    explicit DataControlOwner(std::unique_ptr<DataControlClipboard> clipboard)
        : m_clipboard(std::move(clipboard))
    {
    }

    Result<void> set_image(std::vector<uint8_t> png, BitmapMaker bmp) override
    {
        return m_clipboard->set_image(std::move(png), std::move(bmp));
    }

    // Nothing to hand over: Wayland has no protocol for it. A clipboard manager there
    // (wl-clip-persist, cliphist) reads each new content through data control as it
    // comes; without one the picture goes with this process, as the protocol has it.
    void store_at_exit() override {}

  private:
    std::unique_ptr<DataControlClipboard> m_clipboard;
};

// Has the bus start the screenshot portal, and its GNOME side, without asking it anything.
void ping_portal()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.portal.Screenshot", "version"), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
}

} // namespace

bool is_wayland_session()
{
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland)
        return false;
    // Not only "wayland": sway started from a text console leaves "tty" there, and its
    // XWayland sets DISPLAY, through which native Wayland windows cannot be grabbed.
    return g_strcmp0(g_getenv("XDG_SESSION_TYPE"), "x11") != 0;
}

WaylandDesktop::WaylandDesktop() = default;

WaylandDesktop::~WaylandDesktop()
{
    if (m_locate_limit)
        g_source_remove(m_locate_limit);
    if (m_bury)
        g_source_remove(m_bury);
    // What was made on the connection goes before it.
    m_locator.reset();
    m_output_locator.reset();
    m_grabs.clear();
    m_done.clear();
}

void WaylandDesktop::bury(std::shared_ptr<void> object)
{
    // The blocks call back from inside their own listeners: what they call may not destroy
    // them there, so they go from the main loop once that has returned.
    m_done.push_back(std::move(object));
    if (m_bury)
        return;
    m_bury = g_idle_add(
        [](gpointer data) noexcept -> gboolean {
            auto* self = static_cast<WaylandDesktop*>(data);
            self->m_bury = 0;
            self->m_done.clear();
            return G_SOURCE_REMOVE;
        },
        this);
}

Result<void> WaylandDesktop::open_display()
{
    // What this side needs is asked first, so that a compositor that lacks it is named
    // before anything else is opened.
    m_connection = TRY(Connection::open());
    m_road = TRY(choose_road(read_offers(*m_connection)));
    trace(std::string("grabs through ") + name_of(m_road.grab));
    switch (m_road.grab) {
    case GrabMethod::Screencopy:
        m_start_grab = screencopy_grabs();
        break;
    case GrabMethod::KWinScreenShot2:
        m_start_grab = kwin_grabs();
        break;
    case GrabMethod::Portal:
        m_start_grab = portal_grabs();
        break;
    }
    // The tray and the window process both run GTK on Wayland; the window process takes
    // the backend from GDK_BACKEND, which it inherits.
    gdk_set_allowed_backends("wayland");
    g_setenv("GDK_BACKEND", "wayland", TRUE);
    if (!gtk_init_check(nullptr, nullptr))
        return Error::from(std::string("cannot open the Wayland display \"") + g_getenv("WAYLAND_DISPLAY") +
                           "\"");
    return {};
}

Result<std::vector<Monitor>> WaylandDesktop::outputs()
{
    if (m_connection->is_lost())
        return Error::from("the connection to the compositor is lost");
    std::vector<Monitor> monitors;
    int32_t const scale = layout_scale(m_connection->outputs());
    for (auto const& info : m_connection->outputs().list()) {
        Monitor monitor;
        monitor.rect = desktop_rect(info, scale);
        // Wayland has no primary output: the first the compositor announced stands in.
        monitor.primary = monitors.empty();
        monitor.name = info.name;
        monitor.scale = info.scale;
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

std::vector<Rect> WaylandDesktop::windows(const Monitor& monitor)
{
    auto info = m_connection->outputs().find(monitor.name);
    if (!info)
        return {};
    auto tree = read_sway_tree();
    auto windows =
        tree.is_error() ? Result<std::vector<Rect>>(tree.release_error()) : sway_windows(tree.value());
    if (windows.is_error()) {
        trace("no windows: " + windows.error().text);
        return {};
    }
    return to_desktop_pixels(windows.value(), info->logical, monitor.rect);
}

void WaylandDesktop::pointer_position(PointerReply reply)
{
    m_pointer_replies.push_back(std::move(reply));
    if (m_locator)
        return;
    bool output_only = m_road.grab == GrabMethod::KWinScreenShot2 || !m_road.cover_has_layers();
    if (auto outputs = m_connection->outputs().list(); output_only && outputs.size() == 1) {
        // These desktops tell the output under the pointer at best; with one output there
        // is nothing to ask them, and no time to lose asking.
        return located_on(outputs.front().name);
    }
    if (m_road.grab == GrabMethod::KWinScreenShot2)
        return locate_on_active_output();
    if (!m_road.cover_has_layers())
        return locate_with_window();
    auto locator = PointerLocator::start(*m_connection, [this](Result<PointerSpot> spot) {
        if (spot.is_error())
            return located(spot.release_error());
        auto info = m_connection->outputs().find(spot.value().output);
        if (!info)
            return located(Error::from("the output " + spot.value().output + " went away"));
        auto const rect = desktop_rect(*info, layout_scale(m_connection->outputs()));
        located(
            std::pair{double(rect.x) + spot.value().physical_x, double(rect.y) + spot.value().physical_y});
    });
    if (locator.is_error())
        return located(locator.release_error());
    m_locator = locator.release_value();
    m_locate_limit = g_timeout_add(
        locate_limit_ms,
        [](gpointer data) noexcept -> gboolean {
            auto* self = static_cast<WaylandDesktop*>(data);
            self->m_locate_limit = 0;
            self->m_locator.reset();
            self->located(Error::from("the compositor did not tell where the pointer is"));
            return G_SOURCE_REMOVE;
        },
        this);
}

void WaylandDesktop::locate_with_window()
{
    // GNOME Shell tells no client where the pointer is and has no overlay surfaces, but
    // opens a new window on the output under the pointer: a window of one clear pixel
    // tells which output that is, though not where on it.
    if (m_output_locator)
        return;
    auto locator = OutputLocator::start(*m_connection,
                                        [this](Result<std::string> name) { located_on(std::move(name)); });
    if (locator.is_error())
        return located(locator.release_error());
    m_output_locator = std::shared_ptr<OutputLocator>(locator.release_value());
    m_locate_limit = g_timeout_add(
        window_locate_limit_ms,
        [](gpointer data) noexcept -> gboolean {
            auto* self = static_cast<WaylandDesktop*>(data);
            self->m_locate_limit = 0;
            self->located(
                Error::from("the compositor did not show the window that finds the pointer's output"));
            return G_SOURCE_REMOVE;
        },
        this);
}

void WaylandDesktop::locate_on_active_output()
{
    // KWin tells no client where the pointer is, but its active output follows the pointer
    // (unless the user has made it follow the focus): the middle of that output stands for
    // the pointer, and the capture freezes it.
    if (m_pointer_replies.size() > 1)
        return;
    kwin_active_output([this](Result<std::string> name) { located_on(std::move(name)); });
}

void WaylandDesktop::located_on(Result<std::string> output)
{
    // Told the output but not the place on it: its middle stands for the pointer.
    if (output.is_error())
        return located(output.release_error());
    auto info = m_connection->outputs().find(output.value());
    if (!info)
        return located(Error::from("the output " + output.value() + " is not among the outputs"));
    auto const rect = desktop_rect(*info, layout_scale(m_connection->outputs()));
    located(std::pair{rect.x + rect.width / 2.0, rect.y + rect.height / 2.0});
}

void WaylandDesktop::located(Result<std::pair<double, double>> position)
{
    if (m_locate_limit)
        g_source_remove(std::exchange(m_locate_limit, 0u));
    if (m_locator)
        bury(std::move(m_locator));
    if (m_output_locator)
        bury(std::move(m_output_locator));
    if (!position.is_error())
        return answer_pointer(std::move(position));
    // A capture on some output serves better than none: the first output, where the
    // seat has no pointer (a keyboard-only session) or the compositor keeps quiet.
    trace("pointer not located: " + position.error().text);
    auto monitors = outputs();
    if (monitors.is_error() || monitors.value().empty())
        return answer_pointer(position.release_error());
    auto const& first = monitors.value().front().rect;
    answer_pointer(std::pair{first.x + first.width / 2.0, first.y + first.height / 2.0});
}

void WaylandDesktop::answer_pointer(Result<std::pair<double, double>> position)
{
    for (auto& reply : std::exchange(m_pointer_replies, {}))
        reply(position);
}

void WaylandDesktop::read_output(const Monitor& monitor, PictureReply reply)
{
    if (m_road.grab == GrabMethod::Portal)
        return read_from_portal(monitor.name, std::move(reply));
    uint64_t const id = m_next_grab++;
    auto grab = m_start_grab(*m_connection, monitor.name,
                             [this, id, reply](Result<std::unique_ptr<OutputFrame>> frame) {
                                 if (auto held = m_grabs.find(id); held != m_grabs.end()) {
                                     bury(std::move(held->second));
                                     m_grabs.erase(held);
                                 }
                                 if (frame.is_error())
                                     return reply(frame.release_error());
                                 auto picture = OutputFrame::take_picture(frame.release_value());
                                 if (picture.is_error())
                                     return reply(picture.release_error());
                                 reply(to_screen_picture(picture.release_value()));
                             });
    if (grab.is_error())
        return reply(grab.release_error());
    m_grabs.emplace(id, grab.release_value());
}

void WaylandDesktop::start_portal_shot()
{
    if (m_portal_shot)
        return;
    auto shot = std::make_shared<PortalShot>();
    shot->request =
        portal_screenshot([this, weak = std::weak_ptr<PortalShot>(shot)](Result<std::vector<uint8_t>> png) {
            auto shot = weak.lock();
            if (!shot)
                return;
            // The next capture asks afresh.
            if (m_portal_shot == shot)
                m_portal_shot.reset();
            bury(std::move(shot->request));
            for (auto& waiter : std::exchange(shot->waiters, {}))
                waiter(png);
        });
    m_portal_shot = std::move(shot);
}

StartGrab WaylandDesktop::portal_grabs()
{
    // The portal's picture cut to the output and decoded straight into shared memory, laid
    // out as an output's own copy is, for the frozen screen to show.
    return
        [this](Connection& connection, std::string_view output, ScreenGrab::Done done) -> Result<GrabHandle> {
            auto info = connection.outputs().find(output);
            if (!info)
                return Error::from("the output " + std::string(output) + " went away");
            auto layout = logical_layout(connection.outputs());
            auto alive = std::make_shared<bool>(true);
            start_portal_shot();
            // The cut has the output's own size: its memory is made ready while GNOME takes
            // the picture, rather than page by page as the picture is decoded into it.
            auto ready = std::make_shared<std::unique_ptr<ShmBuffer>>();
            if (info->physical_width > 0 && info->physical_height > 0) {
                auto made = ShmBuffer::create(connection.shm(), info->physical_width, info->physical_height,
                                              info->physical_width * 4, WL_SHM_FORMAT_XRGB8888);
                if (!made.is_error()) {
                    *ready = made.release_value();
                    (*ready)->prefault();
                }
            }
            m_portal_shot->waiters.push_back([alive, &connection, layout, info = *info, ready,
                                              done](const Result<std::vector<uint8_t>>& png) {
                if (!*alive)
                    return;
                if (png.is_error())
                    return done(png.error());
                std::unique_ptr<ShmBuffer> buffer;
                auto cut = cut_output_from_png(
                    png.value(), layout, info.logical, info.physical_width, info.physical_height, info.name,
                    [&](uint32_t width, uint32_t height) -> Result<uint8_t*> {
                        if (*ready && (*ready)->width() == width && (*ready)->height() == height)
                            buffer = std::move(*ready);
                        else
                            buffer = TRY(ShmBuffer::create(connection.shm(), width, height, width * 4,
                                                           WL_SHM_FORMAT_XRGB8888));
                        return buffer->data();
                    });
                if (cut.is_error())
                    return done(cut.release_error());
                trace("portal picture cut to " + info.name);
                SourceLayout source{.format = ShmFormat::Xrgb8888,
                                    .width = buffer->width(),
                                    .height = buffer->height(),
                                    .stride = buffer->stride()};
                done(std::make_unique<OutputFrame>(info.name, std::move(buffer), source));
            });
            return GrabHandle(nullptr, [alive](void*) { *alive = false; });
        };
}

void WaylandDesktop::read_from_portal(std::string_view output, PictureReply reply)
{
    auto info = m_connection->outputs().find(output);
    if (!info)
        return reply(Error::from("the output " + std::string(output) + " went away"));
    auto layout = logical_layout(m_connection->outputs());
    start_portal_shot();
    m_portal_shot->waiters.push_back([reply, layout, info = *info](const Result<std::vector<uint8_t>>& png) {
        if (png.is_error())
            return reply(png.error());
        auto desktop = codec::png_decode_rgba(png.value());
        if (desktop.is_error())
            return reply(
                Error::from("the screenshot portal's picture does not decode: " + desktop.error().text));
        auto const& whole = desktop.value();
        auto crop = crop_of_output(whole.width, whole.height, layout, info.logical, info.physical_width,
                                   info.physical_height);
        if (crop.is_error())
            return reply(crop.release_error());
        auto pixels = std::make_shared<std::vector<uint8_t>>(
            cut_out(whole.pixels, whole.width, whole.height, crop.value()));
        if (pixels->empty())
            return reply(
                Error::from("the output " + info.name + " lies outside the screenshot portal's picture"));
        trace("portal picture cut to " + info.name);
        reply(ScreenPicture{
            .width = crop.value().width,
            .height = crop.value().height,
            .rgba = {pixels->data(), pixels->size()},
            .storage = pixels,
        });
    });
}

void WaylandDesktop::prepare_freeze()
{
    // The connection and its globals, all that a freeze needs before the output's copy,
    // are there since open_display(). The screenshot portal is started by the bus when
    // first called, which takes seconds: it is started now, so that the first capture
    // does not wait for it.
    if (m_road.grab == GrabMethod::Portal)
        ping_portal();
}

Result<std::unique_ptr<vm::FreezeSurface>> WaylandDesktop::freeze(const Monitor& monitor)
{

    auto frozen = std::make_unique<FrozenOutput>(*m_connection, m_start_grab, monitor);
    TRY(frozen->start());
    return std::unique_ptr<vm::FreezeSurface>(std::move(frozen));
}

Result<std::unique_ptr<GlobalKey>> WaylandDesktop::grab_key(const Hotkey&, std::function<void()>)
{
    // Asked before the display is opened too, to say how to bind the key.
    bool const kwin = m_connection ? m_road.grab == GrabMethod::KWinScreenShot2 : kwin_screenshot_offered();
    bool const gnome = m_connection ? m_road.grab == GrabMethod::Portal : gnome_shell_offered();
    if (gnome)
        return Error::from(
            "Wayland has no global shortcut for Vellumark; bind one in GNOME: Settings, Keyboard, "
            "View and Customise Shortcuts, Custom Shortcuts, +, Command: vellumark --capture");
    if (kwin)
        return Error::from("Wayland has no global shortcut for Vellumark; bind one in KDE Plasma: System "
                           "Settings, Shortcuts, Add New, Command or Script: vellumark --capture");
    return Error::from("Wayland has no global shortcut for Vellumark; bind one in your compositor, for "
                       "sway: bindsym Ctrl+Shift+s exec vellumark --capture");
}

Result<std::unique_ptr<ClipboardOwner>> WaylandDesktop::own_clipboard()
{
    auto clipboard = TRY(DataControlClipboard::open(*m_connection));
    return std::unique_ptr<ClipboardOwner>(std::make_unique<DataControlOwner>(std::move(clipboard)));
}

} // namespace vm::wayland
