#pragma once

// Which road a capture takes on a Wayland desktop, from what the session offers: the
// compositor's protocols and the services on the D-Bus session. The desktop's name plays
// no part: a compositor is served by what it can do. Pure logic; no display.

#include "base/result.h"

#include <string>

namespace vm::wayland {

struct SessionOffers {
    // Globals of the compositor.
    bool layer_shell = false;  // zwlr_layer_shell_v1
    bool screencopy = false;   // zwlr_screencopy_manager_v1
    bool data_control = false; // zwlr_data_control_manager_v1
    // Names on the D-Bus session.
    bool kwin_screenshot = false;        // org.kde.KWin, exporting org.kde.KWin.ScreenShot2
    bool screenshot_portal = false;      // org.freedesktop.portal.Desktop, running or activatable
    bool gnome_shell_screenshot = false; // org.gnome.Shell.Screenshot, the portal's grab on GNOME

    bool operator==(const SessionOffers&) const = default;
};

enum class GrabMethod {
    // Each output at its own resolution, a frame of the compositor's: wlroots.
    Screencopy,
    // Each output at its own resolution, through a pipe: KWin, for programs its installed
    // desktop entry allows.
    KWinScreenShot2,
    // The whole desktop in one picture, in a file the portal writes: GNOME Shell, once the
    // user has allowed it.
    Portal,
};

// Where the frozen screen and the selection go.
enum class Cover {
    // A layer-shell surface on the overlay layer, above every window and panel.
    LayerShell,
    // A window made fullscreen on the output, which the compositor may animate as it maps
    // it and keeps below its own panels' pop-ups.
    FullscreenWindow,
};

enum class ClipboardRoad {
    // wlr-data-control: no focus or input event needed, held by the application.
    DataControl,
    // The compositor's own clipboard, which only a focused window may set.
    FocusedWindow,
};

struct CaptureRoad {
    GrabMethod grab = GrabMethod::Screencopy;
    Cover cover = Cover::LayerShell;
    ClipboardRoad clipboard = ClipboardRoad::DataControl;

    bool cover_has_layers() const { return cover == Cover::LayerShell; }
    bool operator==(const CaptureRoad&) const = default;
};

// The most direct road the offers allow, or an error that names what is missing.
Result<CaptureRoad> choose_road(const SessionOffers&);

// The grab method's name for traces and messages.
const char* name_of(GrabMethod);

} // namespace vm::wayland
