// What the hand does on the freeze frame before the selection page can take it, and what
// the page is given afterwards.

#include "capture/core/hand_over.h"

#include <gtest/gtest.h>

using namespace vm;

namespace {

using Type = PointerEvent::Type;

// The button defaults to 0, so a case names one only where it must tell buttons apart.
PointerEvent down(int x, int y, int button = 0)
{
    return {Type::Down, x, y, button};
}
// A move carries button 0 even during a drag with button 2; the expected lists rely on that, as
// whole events are compared.
PointerEvent move(int x, int y)
{
    return {Type::Move, x, y, 0};
}
PointerEvent up(int x, int y, int button = 0)
{
    return {Type::Up, x, y, button};
}

} // namespace

TEST(HandOver, GivesThePageWhatItMissedRelativeToItsWindow)
{
    struct Case {
        const char* name;
        // In desktop pixels. Its corner is what gets subtracted for the page: with the window at x
        // 1920 a press at 2000 is expected at 80, and with the window at x -1280 one at -1270 is
        // expected at 10.
        Rect window;
        std::vector<PointerEvent> hand; // desktop pixels
        // These points are not clipped to the window, so they may be negative: 1500 - 1920 gives
        // -420.
        std::vector<PointerEvent> page; // relative to the window
        // Also relative to the window, but clipped to it: a drag from 1500 to 2400 in a window
        // 1920 wide is 420 wide, as 1920 - 1500. Empty for a click and for moves without a press.
        std::optional<Rect> selection;  // what the frame draws meanwhile
    } cases[] = {
        {"a drag, its moves but the last left out",
         {0, 0, 1920, 1080},
         {down(10, 20), move(30, 40), move(50, 60), move(110, 220), up(110, 220)},
         {down(10, 20), move(110, 220), up(110, 220)},
         Rect{10, 20, 100, 200}},
        {"on the second monitor",
         {1920, 0, 1280, 1024},
         {down(2000, 100), move(1990, 130), up(1990, 130)},
         {down(80, 100), move(70, 130), up(70, 130)},
         Rect{70, 100, 10, 30}},
        {"a monitor left of and above the origin",
         {-1280, -200, 1280, 1024},
         {down(-1270, -190), move(-1000, 0), up(-1000, 0)},
         {down(10, 10), move(280, 200), up(280, 200)},
         Rect{10, 10, 270, 190}},
        {"a release away from the last move is moved to first",
         {0, 0, 800, 600},
         {down(5, 5), move(50, 50), up(70, 90)},
         {down(5, 5), move(70, 90), up(70, 90)},
         Rect{5, 5, 65, 85}},
        {"a click moves nothing, as on the page",
         {0, 0, 800, 600},
         {move(3, 3), down(40, 40), up(40, 40)},
         {move(3, 3), down(40, 40), up(40, 40)},
         std::nullopt},
        {"any button drags; a second one pressed meanwhile does not",
         {0, 0, 800, 600},
         {down(10, 10, 2), down(12, 12, 0), move(30, 40), up(30, 40, 0), up(30, 40, 2)},
         {down(10, 10, 2), move(30, 40), up(30, 40, 2)},
         Rect{10, 10, 20, 30}},
        {"a drag across the window's right edge stops at it; the page is given it all",
         {0, 0, 1920, 1080},
         {down(1500, 300), move(2400, 700), up(2400, 700)},
         {down(1500, 300), move(2400, 700), up(2400, 700)},
         Rect{1500, 300, 420, 400}},
        {"a drag from the second monitor across its left edge",
         {1920, 0, 1280, 1024},
         {down(2300, 300), move(1500, 700), up(1500, 700)},
         {down(380, 300), move(-420, 700), up(-420, 700)},
         Rect{0, 300, 380, 400}},
        {"a press above and right of the window starts at its corner",
         {0, 0, 800, 600},
         {down(900, -50), move(700, 100), up(700, 100)},
         {down(900, -50), move(700, 100), up(700, 100)},
         Rect{700, 0, 100, 100}},
        {"moves without a press show no rectangle",
         {0, 0, 800, 600},
         {move(3, 3), move(9, 9)},
         {move(9, 9)},
         std::nullopt},
    };
    for (auto& c : cases) {
        // A fresh object for each case, since the press and the pending events build up over the
        // calls to record.
        HandOver hand_over(c.window);
        for (auto& event : c.hand)
            hand_over.record(event);
        EXPECT_EQ(hand_over.selection(), c.selection) << c.name;
        EXPECT_EQ(hand_over.take_pending(), c.page) << c.name;
        EXPECT_FALSE(hand_over.has_pending()) << c.name;
    }
}

TEST(HandOver, EventsAfterAHandingAreHandedNext)
{
    HandOver hand_over({0, 0, 800, 600});
    hand_over.record(down(10, 10));
    hand_over.record(move(20, 20));
    // The drag has no release yet, and its last move is handed out all the same.
    EXPECT_EQ(hand_over.take_pending(), (std::vector<PointerEvent>{down(10, 10), move(20, 20)}));
    // The drag goes on while the page handles the first part.
    hand_over.record(move(40, 50));
    // The release is at the last move's point, so no extra move goes in front of it.
    hand_over.record(up(40, 50));
    EXPECT_EQ(hand_over.take_pending(), (std::vector<PointerEvent>{move(40, 50), up(40, 50)}));
    // The press survives the handing: the rectangle still starts at (10, 10), and 40 - 10 by 50 -
    // 10 gives 30 x 40.
    EXPECT_EQ(hand_over.selection(), (Rect{10, 10, 30, 40}));
}
