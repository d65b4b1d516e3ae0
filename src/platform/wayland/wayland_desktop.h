#pragma once

// The desktop on a wlroots compositor (sway and its kin): outputs through wl_output and
// xdg-output, the pointer's place learnt by transparent layer-shell covers, grabs through
// wlr-screencopy, the frozen screen on the overlay layer, and the clipboard through
// wlr-data-control. On KWin, which has no screen copy, the grabs are KWin's ScreenShot2 and
// the pointer's output is KWin's active one (kwin_screenshot.h). On GNOME Shell, which has
// neither a screen copy nor a layer shell, the screenshot portal's picture of the whole
// desktop is cut to the output (portal_screenshot.h, desktop_crop.h), a clear window finds
// the pointer's output (output_locator.h), the frozen screen is a fullscreen window
// (layer_surface.h), and the card's own window sets the clipboard. The road is chosen from
// what the session offers (session_choice.h). All of it on a connection of the program's
// own; GTK runs its Wayland backend beside it for the tray.
//
// Desktop pixels here are each output's logical position times its own scale, and its
// size in device pixels (base/monitor.h).

#include "platform/desktop.h"
#include "platform/wayland/grab_source.h"
#include "platform/wayland/session_choice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vm::wayland {

class Connection;
class PointerLocator;
class ScreenGrab;

// Whether this session is a Wayland one: WAYLAND_DISPLAY is set, and XDG_SESSION_TYPE
// does not say "x11".
bool is_wayland_session();

class WaylandDesktop final : public Desktop {
  public:
    WaylandDesktop();
    ~WaylandDesktop() override;

    // GTK on its Wayland backend, and a connection of this side's own. An error naming
    // what is missing where the session offers no road for a capture.
    Result<void> open_display() override;
    Result<std::vector<Monitor>> outputs() override;
    // Answered from the main loop once the compositor has told where the pointer is; on the
    // first output where the seat has no pointer or the compositor does not tell soon.
    void pointer_position(PointerReply) override;
    // Answered from the main loop with the compositor's next frame of the output.
    void read_output(const Monitor&, PictureReply) override;
    // What sway's tree tells; none under other compositors.
    std::vector<Rect> windows(const Monitor&) override;
    void prepare_freeze() override;
    // The surface goes up once the compositor has copied the output, a frame later.
    Result<std::unique_ptr<FreezeSurface>> freeze(const Monitor&) override;
    // Always an error: on Wayland only the compositor binds keys for the whole desktop.
    Result<std::unique_ptr<GlobalKey>> grab_key(const Hotkey&, std::function<void()> pressed) override;
    bool key_grabs_possible() const override { return false; }
    Result<std::unique_ptr<ClipboardOwner>> own_clipboard() override;
    bool clipboard_needs_window() const override { return m_road.clipboard == ClipboardRoad::FocusedWindow; }

  private:
    void located(Result<std::pair<double, double>>);
    void answer_pointer(Result<std::pair<double, double>>);
    void bury(std::shared_ptr<void>);
    void locate_on_active_output();
    void read_from_portal(std::string_view output, PictureReply);
    void located_on(Result<std::string> output);
    void locate_with_window();
    void start_portal_shot();
    StartGrab portal_grabs();

    std::unique_ptr<Connection> m_connection;
    CaptureRoad m_road;
    StartGrab m_start_grab;
    std::unique_ptr<PointerLocator> m_locator;
    std::shared_ptr<void> m_output_locator;
    unsigned m_locate_limit = 0; // GLib source id
    std::vector<PointerReply> m_pointer_replies;
    uint64_t m_next_grab = 1;
    std::map<uint64_t, GrabHandle> m_grabs;
    // The screenshot portal's picture of the whole desktop, asked for once per capture.
    struct PortalShot {
        std::shared_ptr<void> request;
        std::vector<std::function<void(const Result<std::vector<uint8_t>>&)>> waiters;
    };
    std::shared_ptr<PortalShot> m_portal_shot;
    std::vector<std::shared_ptr<void>> m_done; // objects to destroy once their callbacks returned
    unsigned m_bury = 0;                       // GLib source id
};

} // namespace vm::wayland
