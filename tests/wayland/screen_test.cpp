// The outputs and their grabs, on two outputs, the second at scale 2, each showing the
// known background (with-wayland.sh --outputs 2 --scale2 --background ...).

#include "platform/wayland/outputs.h"
#include "platform/wayland/screencopy.h"
#include "wayland_test_support.h"

#include <optional>
#include <wayland-client.h>

using namespace vm;
using namespace vm::wayland;
using namespace vm::wayland::test;

namespace {

// Turns the grab's callback into a plain return value, so that a test can ask for a picture and
// compare it in the next line.
class ScreenTest : public WaylandTest {
  protected:
    Result<Picture> grab(const std::string& output)
    {
        // The optional tells whether the callback has come, the Result inside it whether it
        // brought a frame or an error. It is declared before the grab, and so outlives it, because
        // the callback writes to it.
        std::optional<Result<std::unique_ptr<OutputFrame>>> result;
        auto grab = ScreenGrab::start(wayland(), output, [&](Result<std::unique_ptr<OutputFrame>>&& r) {
            result.emplace(std::move(r));
        });
        if (grab.is_error())
            return grab.release_error();
        // False means the wait ended without an answer. This gets its own error text, apart from a
        // grab refused at the start and one that failed on the way.
        if (!run_until([&] { return result.has_value(); }))
            return Error::from("the grab of " + output + " never finished");
        if (result->is_error())
            return result->release_error();
        return OutputFrame::take_picture(result->release_value());
    }
};

// What the compositor should tell of one output. The logical rectangle is its place on the
// desktop; the physical sides are the logical ones times the scale, so 640 x 512 at scale 2 is
// 1280 x 1024.
struct Layout {
    const char* name;
    Rect logical;
    int32_t scale;
    uint32_t physical_width, physical_height;
};

// In the order the list must have, as the test compares by index. The second output begins at x
// 1920, where the first ends.
const Layout two_outputs[] = {
    {"HEADLESS-1", {0, 0, 1920, 1080}, 1, 1920, 1080},
    {"HEADLESS-2", {1920, 0, 640, 512}, 2, 1280, 1024},
};

} // namespace

TEST_F(ScreenTest, OutputsAreListedWithTheirPlaceScaleAndResolution)
{
    auto const outputs = wayland().outputs().list();
    // Stops the test on a different count, since the loop uses the same index for both lists.
    ASSERT_EQ(outputs.size(), std::size(two_outputs));
    for (size_t i = 0; i < outputs.size(); ++i) {
        auto const& want = two_outputs[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(outputs[i].name, want.name);
        EXPECT_EQ(outputs[i].logical, want.logical);
        EXPECT_EQ(outputs[i].scale, want.scale);
        EXPECT_EQ(outputs[i].physical_width, want.physical_width);
        EXPECT_EQ(outputs[i].physical_height, want.physical_height);
        EXPECT_EQ(outputs[i].transform, Transform::Normal);
        EXPECT_NE(wayland().outputs().handle(want.name), nullptr);
    }
    EXPECT_FALSE(wayland().outputs().find("HEADLESS-9").has_value());
}

TEST_F(ScreenTest, GrabOfEachOutputIsItsBackgroundAndWhatGrimReads)
{
    for (auto const& want : two_outputs) {
        SCOPED_TRACE(want.name);
        auto picture = grab(want.name);
        ASSERT_FALSE(picture.is_error()) << picture.error().text;
        ASSERT_EQ(picture.value().width(), want.physical_width);
        ASSERT_EQ(picture.value().height(), want.physical_height);
        // The seed comes from the output's name, so a grab of the wrong output fails even where
        // the sizes agree.
        uint8_t const seed = pattern_seed(want.name);
        // An empty string means that no pixel differs; otherwise the text tells what did.
        EXPECT_EQ(
            first_difference(picture.value(), [&](uint32_t x, uint32_t y) { return pattern_at(seed, x, y); }),
            "");

        // A second opinion from another program: if the background itself were painted wrongly,
        // the grab and grim would still agree with each other here.
        auto const reference = grim(want.name);
        ASSERT_EQ(reference.width, want.physical_width);
        ASSERT_EQ(reference.height, want.physical_height);
        EXPECT_EQ(first_difference(reference,
                                   [&](uint32_t x, uint32_t y) {
                                       // The picture is packed, four bytes a pixel, and was found
                                       // above to be as wide as the reference, so the reference's
                                       // width finds its rows too. Alpha is left out of the
                                       // comparison.
                                       const uint8_t* p =
                                           picture.value().pixels() + (size_t(y) * reference.width + x) * 4;
                                       return Rgb{p[0], p[1], p[2]};
                                   }),
                  "");
    }
}

// A grab that cannot start reports through its return value alone; the callback must stay
// uncalled, or a caller would handle the same failure twice.
TEST_F(ScreenTest, WhatCannotStartFailsAtOnce)
{
    bool called = false;
    auto grab = ScreenGrab::start(wayland(), "HEADLESS-9", [&](auto) { called = true; });
    ASSERT_TRUE(grab.is_error());
    EXPECT_EQ(grab.error().text, "no output is named HEADLESS-9");
    EXPECT_FALSE(called);

    // No socket has this name, so connecting fails and the system's own reason ends the message.
    auto connection = Connection::open("wayland-none");
    ASSERT_TRUE(connection.is_error());
    EXPECT_EQ(connection.error().text, "cannot connect to the Wayland compositor: No such file or directory");
}

// The compositor ends a connection on a protocol error; a grab under way must say so
// rather than wait for ever, and nothing may touch the dead connection's objects.
TEST_F(ScreenTest, ConnectionEndedByTheCompositorEndsTheGrabUnderWay)
{
    std::optional<Result<std::unique_ptr<OutputFrame>>> result;
    auto grab = ScreenGrab::start(wayland(), "HEADLESS-1", [&](Result<std::unique_ptr<OutputFrame>>&& r) {
        result.emplace(std::move(r));
    });
    ASSERT_FALSE(grab.is_error()) << grab.error().text;
    int lost = 0;
    // Counts the calls, because the watcher must be told once and not again for later failures on
    // the same connection.
    wayland().watch_lost([&](const Error&) { ++lost; });
    // A scale of 0 is a protocol error.
    wl_surface* surface = wl_compositor_create_surface(wayland().compositor());
    // This only queues the request; the flush sends it, while the grab is still waiting for its
    // frame.
    wl_surface_set_buffer_scale(surface, 0);
    wayland().flush();

    ASSERT_TRUE(run_until([&] { return result.has_value(); })) << "the grab never ended";
    ASSERT_TRUE(result->is_error());
    // The surface's id is kept on the client's side, so it can still be read after the connection
    // has ended.
    EXPECT_EQ(result->error().text,
              "the compositor ended the connection for a protocol error (wl_surface #" +
                  std::to_string(wl_proxy_get_id(reinterpret_cast<wl_proxy*>(surface))) + ", code 0)");
    EXPECT_TRUE(wayland().is_lost());
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(ScreenGrab::start(wayland(), "HEADLESS-1", [](auto) {}).is_error());
    // Frees the client's side of the surface, which is still there although the compositor is
    // gone.
    wl_surface_destroy(surface);
}

// A turned monitor: the compositor's buffer holds the picture turned, and the grab turns
// it back to what the user sees.
TEST_F(ScreenTest, GrabOfATurnedOutputIsWhatTheUserSees)
{
    struct Case {
        const char* name;    // as sway's configuration spells it: turns clockwise
        Transform transform; // as wl_output tells it: turns counter-clockwise
    };
    // The two spellings count in opposite directions, so 90 pairs with Rotate270 and 270 with
    // Rotate90, while 180 is the same both ways.
    Case const cases[] = {
        {"90", Transform::Rotate270},
        {"270", Transform::Rotate90},
        {"flipped-90", Transform::Flipped270},
        {"180", Transform::Rotate180},
    };
    uint8_t const seed = pattern_seed("HEADLESS-1");
    // The pattern is given in the coordinates the user sees, so the same function serves for every
    // turn.
    auto const background = [&](uint32_t x, uint32_t y) { return pattern_at(seed, x, y); };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "transform " << c.name);
        auto const turned = run_process({"swaymsg", "output", "HEADLESS-1", "transform", c.name});
        ASSERT_EQ(turned.status, 0) << turned.err;
        // swaymsg returning 0 does not mean that this connection has heard of the change yet; the
        // output's new state arrives later as events.
        ASSERT_TRUE(run_until([&] {
            auto info = wayland().outputs().find("HEADLESS-1");
            return info && info->transform == c.transform;
        })) << "the output never said it was turned";
        auto const info = output("HEADLESS-1");
        // Every case but the half turn swaps the sides, 1920 x 1080 becoming 1080 x 1920.
        bool const sideways = c.transform != Transform::Rotate180;
        EXPECT_EQ(info.physical_width, sideways ? 1080u : 1920u);
        EXPECT_EQ(info.physical_height, sideways ? 1920u : 1080u);

        // The background repaints itself for the new shape: until then the grab shows the
        // old one.
        std::string difference = "no grab";
        // Grabs again and again until the picture matches. The result of the wait is not looked
        // at: if it runs out, the last difference is still in the string and the check below
        // reports it. A failed grab ends the wait at once, with its error as the difference.
        run_until([&] {
            auto picture = grab("HEADLESS-1");
            if (picture.is_error()) {
                difference = picture.error().text;
                return true;
            }
            if (picture.value().width() != info.physical_width ||
                picture.value().height() != info.physical_height)
                difference = "the picture is " + std::to_string(picture.value().width()) + " x " +
                             std::to_string(picture.value().height());
            else
                difference = first_difference(picture.value(), background);
            return difference.empty();
        });
        EXPECT_EQ(difference, "");
        auto const reference = grim("HEADLESS-1");
        EXPECT_EQ(first_difference(reference, background), "") << "what grim reads";
    }
}
