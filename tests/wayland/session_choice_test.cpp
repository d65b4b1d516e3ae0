#include "platform/wayland/session_choice.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace vm::wayland;

namespace {

struct Case {
    const char* session;
    SessionOffers offers;
    // The road, or a word the refusal must hold.
    std::optional<CaptureRoad> road;
    const char* refusal = "";
};

constexpr SessionOffers sway{.layer_shell = true, .screencopy = true, .data_control = true};
constexpr SessionOffers kwin{.layer_shell = true, .data_control = true, .kwin_screenshot = true};
constexpr SessionOffers gnome{.screenshot_portal = true, .gnome_shell_screenshot = true};

SessionOffers with(SessionOffers offers, bool SessionOffers::*member, bool value)
{
    offers.*member = value;
    return offers;
}

const Case cases[] = {
    {"sway", sway, CaptureRoad{GrabMethod::Screencopy, Cover::LayerShell, ClipboardRoad::DataControl}},
    // A portal on the bus (xdg-desktop-portal-wlr) changes nothing: the copy is direct.
    {"sway with the portal", with(sway, &SessionOffers::screenshot_portal, true),
     CaptureRoad{GrabMethod::Screencopy, Cover::LayerShell, ClipboardRoad::DataControl}},
    {"KDE Plasma", kwin,
     CaptureRoad{GrabMethod::KWinScreenShot2, Cover::LayerShell, ClipboardRoad::DataControl}},
    // Plasma sessions run the portal too; KWin's own grab of one output comes first.
    {"KDE Plasma with the portal", with(kwin, &SessionOffers::screenshot_portal, true),
     CaptureRoad{GrabMethod::KWinScreenShot2, Cover::LayerShell, ClipboardRoad::DataControl}},
    // Should KWin ever offer screen copy, no permission is needed for it.
    {"KWin with screen copy", with(kwin, &SessionOffers::screencopy, true),
     CaptureRoad{GrabMethod::Screencopy, Cover::LayerShell, ClipboardRoad::DataControl}},
    {"GNOME Shell", gnome,
     CaptureRoad{GrabMethod::Portal, Cover::FullscreenWindow, ClipboardRoad::FocusedWindow}},
    // GNOME's name alone is no road: without the portal there is no grab.
    {"GNOME Shell without the portal", with(gnome, &SessionOffers::screenshot_portal, false), std::nullopt,
     "no layer shell"},
    // A portal whose backend cannot grab (no GNOME Shell behind it) is no road either.
    {"portal alone", SessionOffers{.screenshot_portal = true}, std::nullopt, "no layer shell"},
    {"bare compositor", SessionOffers{}, std::nullopt,
     "no layer shell (zwlr_layer_shell_v1) and no screen copy"},
    {"layer shell without any grab", SessionOffers{.layer_shell = true, .data_control = true}, std::nullopt,
     "offers no screen copy (zwlr_screencopy_manager_v1), and the session no KWin"},
    // Screen copy without the layer shell: grabs work, the selection goes fullscreen.
    {"screen copy without the layer shell", SessionOffers{.screencopy = true},
     CaptureRoad{GrabMethod::Screencopy, Cover::FullscreenWindow, ClipboardRoad::FocusedWindow}},
};

TEST(SessionChoice, EachSessionGetsItsMostDirectRoad)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.session);
        auto road = choose_road(c.offers);
        if (c.road) {
            ASSERT_FALSE(road.is_error()) << road.error().text;
            EXPECT_EQ(road.value(), *c.road);
        } else {
            ASSERT_TRUE(road.is_error());
            EXPECT_NE(road.error().text.find(c.refusal), std::string::npos) << road.error().text;
            EXPECT_NE(road.error().text.find("KDE Plasma or GNOME Shell"), std::string::npos)
                << road.error().text;
        }
    }
}

} // namespace
