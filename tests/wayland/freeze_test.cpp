// The frozen screen and the pointer's output, on two outputs, the second at scale 2, each
// showing the known background (with-wayland.sh --outputs 2 --scale2 --background ...).
// Input comes from a virtual pointer and from wtype, as a user's would.

#include "platform/wayland/freeze_surface.h"
#include "platform/wayland/pointer_locator.h"
#include "platform/wayland/screencopy.h"
#include "wayland_test_support.h"

#include <optional>

using namespace vm;
using namespace vm::wayland;
using namespace vm::wayland::test;

namespace vm {

// Grabs an output, shows the grab as a frozen screen and compares a fresh capture, pixel by pixel,
// with what the grab's own pixels should have become; a separate test checks where the pointer is
// reported. The grabs, the locator and the frozen screen answer through callbacks, so the tests
// run the event loop with run_until until a local has been filled. The grab has to come before the
// frozen screen, since it is both the content shown and the reference for every comparison. The
// printer sits in the event's own namespace, where GoogleTest finds it by argument lookup.
inline void PrintTo(const PointerEvent& event, std::ostream* out)
{
    char const* type = event.type == PointerEvent::Type::Down ? "down"
                       : event.type == PointerEvent::Type::Up ? "up"
                                                              : "move";
    *out << type << " " << event.x << "," << event.y << " button " << event.button;
}

} // namespace vm

namespace {

class FreezeTest : public WaylandTest {
  protected:
    // Turns the callback into a return value by running the event loop until it fires. A failure
    // is recorded here and null returned, so callers need only assert on the pointer.
    std::shared_ptr<const OutputFrame> grab(const std::string& output)
    {
        // Empty means not answered yet, which an error result is not. Declared before the grab
        // handle, so it outlives it: the callback writes here by reference.
        std::optional<Result<std::unique_ptr<OutputFrame>>> result;
        auto grab = ScreenGrab::start(wayland(), output, [&](Result<std::unique_ptr<OutputFrame>>&& r) {
            result.emplace(std::move(r));
        });
        EXPECT_FALSE(grab.is_error()) << grab.error().text;
        if (grab.is_error())
            return nullptr;
        EXPECT_TRUE(run_until([&] { return result.has_value(); }))
            << "the grab of " << output << " never finished";
        // Also reached after a timeout, since the EXPECT above does not return; the result is then
        // still empty.
        if (!result || result->is_error()) {
            ADD_FAILURE() << (result ? result->error().text : "no frame");
            return nullptr;
        }
        return result->release_value();
    }

    // Unlike grab, hands each failure, the timeout included, back as an error, and leaves it to
    // the caller to fail the test.
    Result<PointerSpot> locate()
    {
        std::optional<Result<PointerSpot>> result;
        auto locator =
            PointerLocator::start(wayland(), [&](Result<PointerSpot> r) { result.emplace(std::move(r)); });
        if (locator.is_error())
            return locator.release_error();
        if (!run_until([&] { return result.has_value(); }))
            return Error::from("the pointer was never found");
        return std::move(*result);
    }
};

struct Place {
    const char* output;
    int32_t left, top; // the output's place in the layout, logical pixels
    // Device pixels to one logical pixel: the test multiplies its logical positions by it to get
    // the events it expects.
    int32_t scale;
    const char* turn; // sway's transform of the output, or null to leave it
    FreezeSurface::Dimming dimming;
};

const Place places[] = {
    {"HEADLESS-1", 0, 0, 1, nullptr, FreezeSurface::Dimming::ByCompositor},
    {"HEADLESS-2", 1920, 0, 2, nullptr, FreezeSurface::Dimming::ByCompositor},
    {"HEADLESS-2", 1920, 0, 2, nullptr, FreezeSurface::Dimming::Here},
    // Turned a quarter: the grab's buffer lies sideways and is shown under its transform.
    {"HEADLESS-1", 0, 0, 1, "90", FreezeSurface::Dimming::ByCompositor},
};

} // namespace

TEST_F(FreezeTest, PointerIsFoundOnTheOutputItIsOn)
{
    auto pointer = add_pointer(wayland());
    ASSERT_TRUE(pointer);
    struct Case {
        int32_t x, y; // in the layout
        const char* output;
        double local_x, local_y;
        uint32_t pixel_x, pixel_y;
    };
    // Local is the layout position less the output's corner, and pixel is local times scale: 2000
    // - 1920 = 80, then 80 * 2 = 160. The pair 1919 and 1920 lies on either side of the border
    // between the outputs.
    Case const cases[] = {
        {2000, 100, "HEADLESS-2", 80, 100, 160, 200},
        {1919, 1079, "HEADLESS-1", 1919, 1079, 1919, 1079},
        {1920, 0, "HEADLESS-2", 0, 0, 0, 0},
        {10, 20, "HEADLESS-1", 10, 20, 10, 20},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "pointer at " << c.x << "," << c.y);
        pointer->move_to(c.x, c.y);
        auto spot = locate();
        ASSERT_FALSE(spot.is_error()) << spot.error().text;
        EXPECT_EQ(spot.value().output, c.output);
        EXPECT_EQ(spot.value().x, c.local_x);
        EXPECT_EQ(spot.value().y, c.local_y);
        EXPECT_EQ(spot.value().physical_x, c.pixel_x);
        EXPECT_EQ(spot.value().physical_y, c.pixel_y);
    }
}

TEST_F(FreezeTest, ShowsThePictureDimmedAndReportsADragAndEsc)
{
    for (auto const& place : places) {
        bool const here = place.dimming == FreezeSurface::Dimming::Here;
        SCOPED_TRACE(testing::Message()
                     << place.output << (place.turn ? " turned " : "") << (place.turn ? place.turn : "")
                     << (here ? ", dimmed here" : ", dimmed by the compositor"));
        if (place.turn) {
            auto const turned = run_process({"swaymsg", "output", place.output, "transform", place.turn});
            ASSERT_EQ(turned.status, 0) << turned.err;
            // The command's success does not show that this client has heard of the turn, so wait
            // for it before grabbing.
            ASSERT_TRUE(run_until([&] { return output(place.output).transform != Transform::Normal; }));
        }
        auto frame = grab(place.output);
        ASSERT_TRUE(frame);
        auto const picture = frame->to_picture();
        ASSERT_FALSE(picture.is_error()) << picture.error().text;

        bool shown = false;
        bool escaped = false;
        std::vector<PointerEvent> events;
        // The callbacks write to the locals above by reference; those are declared before the
        // surface and so outlive it. Nothing should take the surface away during the test, so
        // being told it is gone is a failure.
        FreezeSurface::Listener listener;
        listener.shown = [&] { shown = true; };
        listener.pointer = [&](const PointerEvent& event) { events.push_back(event); };
        listener.escape = [&] { escaped = true; };
        listener.gone = [&](const Error& error) { ADD_FAILURE() << error.text; };
        auto freeze = FreezeSurface::show(wayland(), frame, listener, place.dimming);
        ASSERT_FALSE(freeze.is_error()) << freeze.error().text;
        // Only where the compositor dims can the untouched grab be what is shown.
        EXPECT_EQ(freeze.value()->shows_the_grab_itself(), !here);
        ASSERT_TRUE(run_until([&] { return shown; })) << "the frozen screen never showed";

        // What the output shows now: the picture, dimmed, pixel for pixel.
        auto const on_screen = grim(place.output);
        auto const& p = picture.value();
        // Fatal on purpose: the lambda below indexes the picture by screen coordinates, so the two
        // sizes must agree first.
        ASSERT_EQ(on_screen.width, p.width());
        ASSERT_EQ(on_screen.height, p.height());
        EXPECT_EQ(
            first_difference(
                on_screen,
                [&](uint32_t x, uint32_t y) {
                    const uint8_t* c = p.pixels() + (size_t(y) * p.width() + x) * 4;
                    return Rgb{FreezeSurface::dim(c[0]), FreezeSurface::dim(c[1]), FreezeSurface::dim(c[2])};
                }),
            "");

        // A drag from (40, 50) to (240, 150) logical pixels into the output.
        {
            auto pointer = add_pointer(wayland());
            ASSERT_TRUE(pointer);
            // The pointer is moved in layout coordinates, while events count device pixels from
            // the output's corner. On HEADLESS-2 the press is at 1920 + 40 = 1960 across and is
            // reported as 40 * 2 = 80.
            pointer->move_to(place.left + 40, place.top + 50);
            pointer->press();
            pointer->glide_to(place.left + 240, place.top + 150, 10);
            pointer->release();
            ASSERT_TRUE(run_until([&] {
                return !events.empty() && events.back().type == PointerEvent::Type::Up;
            })) << "the drag never ended; "
                << events.size() << " events came";
        }
        int32_t const s = place.scale;
        // Reaching the starting point may itself report moves, so the drag is taken from the press
        // onward.
        auto down = std::find_if(events.begin(), events.end(),
                                 [](auto& e) { return e.type == PointerEvent::Type::Down; });
        ASSERT_NE(down, events.end());
        // The event's own time is put into the expected value, which leaves the time unchecked.
        EXPECT_EQ(*down, (PointerEvent{PointerEvent::Type::Down, 40 * s, 50 * s, 0, down->time}));
        EXPECT_EQ(events.back(),
                  (PointerEvent{PointerEvent::Type::Up, 240 * s, 150 * s, 0, events.back().time}));
        auto const moves =
            std::count_if(down, events.end(), [](auto& e) { return e.type == PointerEvent::Type::Move; });
        EXPECT_EQ(moves, 10) << "one move for each step of the drag";

        // The -s 200 makes wtype wait 200 ms before it sends the key.
        auto const typed = run_process({"wtype", "-s", "200", "-k", "Escape"});
        EXPECT_EQ(typed.status, 0) << typed.err;
        EXPECT_TRUE(run_until([&] { return escaped; })) << "Esc was never reported";

        // The transform belongs to sway and would outlast this test, so it is undone for whatever
        // runs next.
        if (place.turn) {
            auto const back = run_process({"swaymsg", "output", place.output, "transform", "normal"});
            EXPECT_EQ(back.status, 0) << back.err;
        }
    }
}

TEST_F(FreezeTest, DrawsTheSelectionAsThePageDoesAndLetsGoOfTheKeyboard)
{
    // On the scale-2 output, at odd device pixels, which no logical position reaches.
    auto frame = grab("HEADLESS-2");
    ASSERT_TRUE(frame);
    auto const picture = frame->to_picture();
    ASSERT_FALSE(picture.is_error()) << picture.error().text;
    auto const& p = picture.value();

    bool shown = false;
    bool escaped = false;
    FreezeSurface::Listener listener;
    listener.shown = [&] { shown = true; };
    listener.escape = [&] { escaped = true; };
    listener.gone = [&](const Error& error) { ADD_FAILURE() << error.text; };
    auto freeze = FreezeSurface::show(wayland(), frame, listener);
    ASSERT_FALSE(freeze.is_error()) << freeze.error().text;
    ASSERT_TRUE(run_until([&] { return shown; })) << "the frozen screen never showed";

    // Device pixels, added outside the selection on each side.
    uint32_t const outline = 3;
    // Drawn in turn on one surface, so each must also wipe out the one before. No selection comes
    // last because the final check expects the whole output dimmed.
    std::optional<Rect> const selections[] = {
        Rect{101, 51, 301, 201},
        // Past the output's right and bottom edges: drawn as far as the output goes.
        Rect{1201, 1001, 500, 500},
        // A click without a drag: the outline alone.
        Rect{641, 513, 0, 0},
        std::nullopt,
    };
    for (auto const& selection : selections) {
        SCOPED_TRACE(selection ? testing::Message() << "selection " << selection->x << "," << selection->y
                                                    << " " << selection->width << "x" << selection->height
                               : testing::Message() << "no selection");
        freeze.value()->draw_selection(selection, outline);
        auto const expected = [&](uint32_t x, uint32_t y) {
            const uint8_t* c = p.pixels() + (size_t(y) * p.width() + x) * 4;
            if (selection) {
                // Signed and wide, so that taking the outline off a selection near the left or top
                // edge gives a negative number instead of wrapping.
                int64_t const left = selection->x, top = selection->y;
                int64_t const right = left + selection->width, bottom = top + selection->height;
                // The right and bottom edges are exclusive: the first selection keeps columns 101
                // to 401 and rows 51 to 251 undimmed.
                if (x >= left && x < right && y >= top && y < bottom)
                    return Rgb{c[0], c[1], c[2]};
                // Pixels inside have already returned, so this matches the band alone: columns 98
                // to 404 overall for the first selection. The empty one at 641,513 becomes a 6 x 6
                // square starting at 638,510.
                if (x >= left - outline && x < right + outline && y >= top - outline && y < bottom + outline)
                    return Rgb{0x3d, 0xd9, 0xc1};
            }
            return Rgb{FreezeSurface::dim(c[0]), FreezeSurface::dim(c[1]), FreezeSurface::dim(c[2])};
        };
        std::string difference;
        // Nothing here reports when a selection has reached the screen, so captures are repeated
        // until one matches. If none does, the last difference is kept for the message.
        run_until([&] {
            difference = first_difference(grim("HEADLESS-2"), expected);
            return difference.empty();
        });
        EXPECT_EQ(difference, "");
    }

    // Let go: nothing visible changes, and no key is reported any more.
    freeze.value()->release_input();
    // The same command that must report Esc in the test above, so silence here comes from the
    // release.
    auto const typed = run_process({"wtype", "-s", "200", "-k", "Escape"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    // Something that must not happen cannot be waited for; the sync gives a key event already on
    // its way the chance to arrive before the check.
    ASSERT_TRUE(sync(wayland()));
    EXPECT_FALSE(escaped);
    EXPECT_EQ(
        first_difference(
            grim("HEADLESS-2"),
            [&](uint32_t x, uint32_t y) {
                const uint8_t* c = p.pixels() + (size_t(y) * p.width() + x) * 4;
                return Rgb{FreezeSurface::dim(c[0]), FreezeSurface::dim(c[1]), FreezeSurface::dim(c[2])};
            }),
        "");
}
