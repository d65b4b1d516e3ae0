#include "platform/wayland/session_choice.h"

namespace vm::wayland {

Result<CaptureRoad> choose_road(const SessionOffers& offers)
{
    CaptureRoad road;
    road.cover = offers.layer_shell ? Cover::LayerShell : Cover::FullscreenWindow;
    road.clipboard = offers.data_control ? ClipboardRoad::DataControl : ClipboardRoad::FocusedWindow;

    // The compositor's own copy first: no permission, no D-Bus, a frame away. Then KWin's
    // grab of one output, and last the portal's picture of the whole desktop, which GNOME
    // grants once the user has allowed it.
    if (offers.screencopy)
        road.grab = GrabMethod::Screencopy;
    else if (offers.kwin_screenshot)
        road.grab = GrabMethod::KWinScreenShot2;
    else if (offers.screenshot_portal && offers.gnome_shell_screenshot)
        road.grab = GrabMethod::Portal;
    else if (!offers.layer_shell)
        return Error::from(
            "this Wayland compositor offers no layer shell (zwlr_layer_shell_v1) and no screen copy "
            "(zwlr_screencopy_manager_v1), and the session no KWin screenshot or GNOME Shell "
            "screenshot portal; Vellumark on Wayland needs sway or another wlroots compositor, "
            "KDE Plasma or GNOME Shell");
    else
        return Error::from(
            "this Wayland compositor offers no screen copy (zwlr_screencopy_manager_v1), and the "
            "session no KWin screenshot or GNOME Shell screenshot portal; Vellumark on Wayland "
            "needs sway or another wlroots compositor, KDE Plasma or GNOME Shell");
    return road;
}

const char* name_of(GrabMethod method)
{
    switch (method) {
    case GrabMethod::Screencopy:
        return "wlr-screencopy";
    case GrabMethod::KWinScreenShot2:
        return "KWin ScreenShot2";
    case GrabMethod::Portal:
        return "the screenshot portal";
    }
    return "?";
}

} // namespace vm::wayland
