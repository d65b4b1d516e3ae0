#pragma once

// The freeze frame in front of one capture's selection window: up the moment the capture
// starts, it holds the pointer and the keyboard and draws the drag as the page would,
// until the page's own window is painted beneath it. Then the page is given what the
// hand did meanwhile, and the frame goes once the page shows the same thing.

#include "base/geometry.h"
#include "base/monitor.h"
#include "base/result.h"
#include "capture/core/hand_over.h"
#include "platform/desktop.h"
#include "shell/app.h"

#include <functional>
#include <glib.h>
#include <memory>

namespace vm {

class SelectionStandIn : public std::enable_shared_from_this<SelectionStandIn> {
  public:
    // Freezes the monitor. Where the desktop cannot freeze it, the capture goes on without
    // a frame: the page shows itself when it is ready.
    static std::shared_ptr<SelectionStandIn> freeze(shell::App&, Desktop&, const Monitor&);
    ~SelectionStandIn();
    SelectionStandIn(const SelectionStandIn&) = delete;
    SelectionStandIn& operator=(const SelectionStandIn&) = delete;

    // The frame over `monitor`, where there is one.
    FreezeSurface* frame_over(const Monitor&) const;

    // Calls `settled` once the frame is on screen, or at once where there is none; never
    // once the frame has gone.
    void when_shown(std::function<void()> settled);
    // The selection window has been created: follows it from here on, until it closes.
    void follow(uint64_t serial);
    // The capture failed before its window existed.
    void abandon();

  private:
    SelectionStandIn(shell::App&, Rect monitor);
    void on_pointer(const PointerEvent&);
    void on_escape();
    void on_window(shell::WindowEvent);
    void send_pending();
    void send_pending_or_hand_over();
    void close_own_window();
    void hand_over();
    void drop_frame();
    void redraw_soon();
    void prepare_card();

    shell::App& m_app;
    Rect m_monitor;
    HandOver m_input;
    std::unique_ptr<FreezeSurface> m_frame;
    uint64_t m_serial = 0;
    bool m_painted = false;   // the page's window is on screen beneath the frame
    bool m_replaying = false; // events sent to the page, not yet reported handled
    bool m_taken_over = false;
    bool m_card_prepared = false;
    guint m_redraw = 0;
    guint m_limit = 0;
};

} // namespace vm
