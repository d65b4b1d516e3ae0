#include "capture/stand_in.h"

#include "base/trace.h"
#include "capture/core/labels.h"
#include "capture/windows.h"

#include <cstdio>
#include <glib.h>

namespace vm {

// A selection window whose page never takes over (its picture did not load, its web
// process died or stopped) would hold the label "select", and the freeze frame the
// screen, for good. After this long both go, and the capture is reported as failed.
static constexpr guint selection_show_limit_seconds = 15;

SelectionStandIn::SelectionStandIn(shell::App& app, Rect monitor)
    : m_app(app), m_monitor(monitor), m_input(monitor)
{
}

std::shared_ptr<SelectionStandIn> SelectionStandIn::freeze(shell::App& app, Desktop& desktop,
                                                           const Monitor& monitor)
{
    std::shared_ptr<SelectionStandIn> stand_in(new SelectionStandIn(app, monitor.rect));
    auto frame = desktop.freeze(monitor);
    if (frame.is_error()) {
        trace("no freeze frame: " + frame.error().text);
        return stand_in;
    }
    stand_in->m_frame = frame.release_value();
    std::weak_ptr<SelectionStandIn> weak = stand_in;
    stand_in->m_frame->listen({
        .pointer =
            [weak](const PointerEvent& event) {
                if (auto self = weak.lock())
                    self->on_pointer(event);
            },
        .escape =
            [weak] {
                if (auto self = weak.lock())
                    self->on_escape();
            },
    });
    trace("frozen");
    return stand_in;
}

SelectionStandIn::~SelectionStandIn()
{
    if (m_redraw)
        g_source_remove(m_redraw);
    if (m_limit)
        g_source_remove(m_limit);
}

FreezeSurface* SelectionStandIn::frame_over(const Monitor& monitor) const
{
    return m_frame && monitor.rect == m_monitor ? m_frame.get() : nullptr;
}

void SelectionStandIn::when_shown(std::function<void()> settled)
{
    if (m_frame)
        m_frame->when_shown(std::move(settled));
    else
        settled();
}

void SelectionStandIn::follow(uint64_t serial)
{
    m_serial = serial;
    m_app.watch_window(serial,
                       [self = shared_from_this()](shell::WindowEvent event) { self->on_window(event); });
    m_limit = g_timeout_add_seconds(
        selection_show_limit_seconds,
        [](gpointer data) noexcept -> gboolean {
            auto* self = static_cast<SelectionStandIn*>(data);
            self->m_limit = 0;
            if (self->m_taken_over)
                return G_SOURCE_REMOVE;
            self->close_own_window();
            std::fprintf(stderr, "capture failed: the selection window did not show within %u seconds\n",
                         selection_show_limit_seconds);
            std::fflush(stderr);
            return G_SOURCE_REMOVE;
        },
        this);
}

void SelectionStandIn::abandon()
{
    drop_frame();
}

void SelectionStandIn::on_pointer(const PointerEvent& event)
{
    m_input.record(event);
    if (m_frame)
        redraw_soon();
    if (m_painted && !m_replaying && !m_taken_over)
        send_pending();
}

void SelectionStandIn::redraw_soon()
{
    // Moves come faster than frames: one drawing per turn of the loop.
    if (m_redraw)
        return;
    m_redraw = g_idle_add(
        [](gpointer data) noexcept -> gboolean {
            auto* self = static_cast<SelectionStandIn*>(data);
            self->m_redraw = 0;
            if (self->m_frame)
                self->m_frame->draw_selection(self->m_input.selection());
            return G_SOURCE_REMOVE;
        },
        this);
}

void SelectionStandIn::on_escape()
{
    // As Esc on the page: the capture ends. Closing the window ends this stand-in.
    trace("escape on the freeze frame");
    drop_frame();
    close_own_window();
}

void SelectionStandIn::on_window(shell::WindowEvent event)
{
    switch (event) {
    case shell::WindowEvent::Shown:
        // Without a frame, the page showing itself is the whole hand-over.
        if (!m_frame)
            m_taken_over = true;
        return;
    case shell::WindowEvent::Painted:
        m_painted = true;
        trace("page painted under the freeze frame");
        send_pending_or_hand_over();
        return;
    case shell::WindowEvent::Replayed:
        m_replaying = false;
        send_pending_or_hand_over();
        return;
    case shell::WindowEvent::Pressed:
        // The user starts a drag on the page: the card's page loads while it goes on.
        prepare_card();
        return;
    case shell::WindowEvent::Closed: {
        drop_frame();
        // A card prepared for this selection is not needed unless the selection made one:
        // open_card closes this window and then takes the prepared card over, so what is
        // still prepared a moment later was not taken.
        m_app.later([](shell::App& app) { app.discard_prepared_window(card_label); });
        return;
    }
    }
}

void SelectionStandIn::send_pending_or_hand_over()
{
    // The page shows what it has been given: give it what came meanwhile, or let it have
    // the pointer and keyboard once there is nothing more.
    if (m_input.has_pending())
        send_pending();
    else
        hand_over();
}

void SelectionStandIn::close_own_window()
{
    // Closing ends this stand-in, frame and all; a later capture's window is left alone.
    auto window = m_app.window_state(select_label);
    if (m_serial && window && window->serial == m_serial)
        (void)m_app.close_window(select_label);
}

void SelectionStandIn::send_pending()
{
    if (!m_frame || m_taken_over)
        return;
    m_replaying = true;
    trace("replay to the page");
    m_app.replay_pointer(select_label, m_input.take_pending());
}

void SelectionStandIn::hand_over()
{
    if (!m_frame || m_taken_over)
        return;
    m_taken_over = true;
    // The last moves before the pointer and keyboard went back to the page's window.
    m_frame->release_input();
    if (m_input.has_pending())
        m_app.replay_pointer(select_label, m_input.take_pending());
    bool dragging = m_input.dragging();
    drop_frame();
    trace("handed over");
    // A drag begun on the frame goes on in the page: the card's page loads meanwhile.
    if (dragging)
        prepare_card();
}

void SelectionStandIn::prepare_card()
{
    // Only once a drag has begun, so that a capture given up with Esc costs no card.
    if (std::exchange(m_card_prepared, true))
        return;
    trace("card prepared");
    prepare_card_window(m_app);
}

void SelectionStandIn::drop_frame()
{
    if (!m_frame)
        return;
    // Not from inside the frame's own event handling, which may be what called.
    m_app.later([frame = std::shared_ptr<FreezeSurface>(std::move(m_frame))](shell::App&) {});
}

} // namespace vm
