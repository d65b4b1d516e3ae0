// The capture entry's rules, with the platform replaced by a scripted fake whose picture
// comes during the call that asks for it, as from an X server, or after that call has
// returned, as from a compositor or a portal.

#include "capture/core/capture_flow.h"
#include "capture/core/card_size.h"
#include "codec/base64.h"
#include "codec/data_url.h"
#include "codec/png_decode.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace vm;

namespace {

enum class Answer { AtOnce, Later };

// Two pixels, a red one and a half-transparent blue one, as the screen source answers them.
Result<ScreenPicture> two_pixels()
{
    auto pixels =
        std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 128});
    return ScreenPicture{.width = 2, .height = 1, .rgba = *pixels, .storage = pixels};
}

struct FakeCapture final : CaptureServices {
    bool selection_open = false;
    Result<std::pair<double, double>> pointer = std::pair{100.0, 100.0};
    Result<std::vector<Monitor>> listed =
        std::vector<Monitor>{{{0, 0, 1920, 1080}, true, "A"}, {{1920, 0, 1280, 1024}, false, "B"}};
    Result<ScreenPicture> picture = two_pixels();
    Answer answer = Answer::AtOnce;
    Answer pointer_answer = Answer::AtOnce;
    Result<void> window = {};

    std::vector<std::string> calls;
    std::string stored = "OLD";
    bool page_loading = false; // a prepared selection page that no window has taken over
    std::optional<Rect> frozen;
    std::optional<Rect> window_rect;
    std::string read_from; // the name of the monitor whose picture was asked for
    PictureReply pending;  // the reply of a picture that comes later
    PointerReply pending_pointer;

    // The picture that comes later arrives.
    void arrive()
    {
        ASSERT_TRUE(pending) << "no picture was asked for";
        std::exchange(pending, nullptr)(picture);
    }

    bool selection_window_exists() override
    {
        calls.push_back("exists");
        return selection_open;
    }
    void pointer_position(PointerReply reply) override
    {
        calls.push_back("pointer");
        if (pointer_answer == Answer::Later)
            pending_pointer = std::move(reply);
        else
            reply(pointer);
    }
    Result<std::vector<Monitor>> monitors() override
    {
        calls.push_back("monitors");
        return listed;
    }
    void read_screen(const Monitor& monitor, PictureReply reply) override
    {
        calls.push_back("read");
        read_from = monitor.name;
        if (answer == Answer::Later)
            pending = std::move(reply);
        else
            reply(picture);
    }
    void store(std::string&& url) override
    {
        calls.push_back("store");
        stored = std::move(url);
    }
    Result<void> open_selection_window(Rect rect) override
    {
        calls.push_back("window");
        window_rect = rect;
        if (!window.is_error()) {
            page_loading = false;
            selection_open = true;
        }
        return window;
    }
    void prepare_selection_window() override
    {
        calls.push_back("prepare");
        page_loading = true;
    }
    void discard_selection_window() override
    {
        calls.push_back("discard");
        page_loading = false;
    }
    void freeze(const Monitor& monitor) override
    {
        calls.push_back("freeze");
        frozen = monitor.rect;
    }
    void unfreeze() override
    {
        calls.push_back("unfreeze");
        frozen.reset();
    }
};

// One flow and what it told of the captures it was asked for, in order.
struct Captures {
    CaptureFlow flow;
    std::vector<Result<void>> outcomes;

    void start(const std::shared_ptr<FakeCapture>& fake)
    {
        flow.start(fake, [this](const Result<void>& outcome) { outcomes.push_back(outcome); });
    }
};

} // namespace

TEST(StartCapture, CoversTheMonitorUnderThePointer)
{
    for (auto answer : {Answer::AtOnce, Answer::Later}) {
        SCOPED_TRACE(answer == Answer::Later ? "picture comes later" : "picture comes at once");
        auto fake = std::make_shared<FakeCapture>();
        fake->pointer = std::pair{2500.7, 10.2};
        fake->answer = answer;
        Captures captures;
        captures.start(fake);
        // The screen freezes before anything slow; the page starts loading before the
        // picture is read, so that the web engine starts meanwhile.
        EXPECT_EQ(fake->frozen, (Rect{1920, 0, 1280, 1024}));
        EXPECT_EQ(fake->read_from, "B");
        if (answer == Answer::Later) {
            // Nothing is shown before the picture is there.
            EXPECT_EQ(fake->stored, "OLD");
            EXPECT_FALSE(fake->window_rect);
            EXPECT_TRUE(captures.outcomes.empty());
            fake->arrive();
        }
        EXPECT_EQ(fake->calls, (std::vector<std::string>{"exists", "pointer", "monitors", "freeze", "prepare",
                                                         "read", "store", "window"}));
        ASSERT_EQ(captures.outcomes.size(), 1u);
        EXPECT_FALSE(captures.outcomes[0].is_error());
        EXPECT_FALSE(fake->page_loading);
        EXPECT_EQ(fake->window_rect, (Rect{1920, 0, 1280, 1024}));

        // The page is given the pixels the screen source answered, as a PNG data URL.
        ASSERT_TRUE(fake->stored.starts_with(codec::png_data_url_prefix));
        auto png =
            codec::png_decode_rgba(codec::base64_decode(codec::data_url_payload(fake->stored)).value());
        ASSERT_FALSE(png.is_error()) << png.error().text;
        EXPECT_EQ(png.value().width, 2u);
        EXPECT_EQ(png.value().height, 1u);
        EXPECT_EQ(png.value().pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
    }
}

TEST(StartCapture, DoesNothingWhileACaptureIsUnderWay)
{
    // Its selection window is open.
    auto open = std::make_shared<FakeCapture>();
    open->selection_open = true;
    Captures captures;
    captures.start(open);
    EXPECT_EQ(open->calls, std::vector<std::string>{"exists"});
    EXPECT_EQ(open->stored, "OLD");

    // Its pointer has not been told yet (a compositor tells once a surface is under it):
    // nothing is frozen before, and a second request is ignored.
    {
        Captures locating;
        auto located = std::make_shared<FakeCapture>();
        located->pointer_answer = Answer::Later;
        locating.start(located);
        EXPECT_FALSE(located->frozen);
        auto meanwhile = std::make_shared<FakeCapture>();
        locating.start(meanwhile);
        EXPECT_TRUE(meanwhile->calls.empty());
        std::exchange(located->pending_pointer, nullptr)(std::pair{2000.0, 5.0});
        EXPECT_EQ(located->frozen, (Rect{1920, 0, 1280, 1024}));
        EXPECT_TRUE(located->window_rect);
        EXPECT_EQ(locating.outcomes.size(), 2u);
    }

    // Its picture has not come yet: a second request, the same key pressed again, is
    // ignored, and the first capture goes on.
    auto first = std::make_shared<FakeCapture>();
    first->answer = Answer::Later;
    captures.start(first);
    auto second = std::make_shared<FakeCapture>();
    captures.start(second);
    EXPECT_TRUE(second->calls.empty());
    EXPECT_FALSE(second->frozen);
    first->arrive();
    EXPECT_TRUE(first->stored.starts_with(codec::png_data_url_prefix));
    EXPECT_TRUE(first->window_rect);
    ASSERT_EQ(captures.outcomes.size(), 3u);
    for (auto& outcome : captures.outcomes)
        EXPECT_FALSE(outcome.is_error());

    // Once the picture has come, only an open selection window holds the next one back.
    auto third = std::make_shared<FakeCapture>();
    captures.start(third);
    EXPECT_TRUE(third->window_rect);
}

TEST(StartCapture, FailuresKeepAWaitingPictureAndOpenNoWindow)
{
    struct Case {
        const char* name;
        std::function<void(FakeCapture&)> arrange;
        const char* error;
        bool stored; // the picture went to the shot store before the failure
    } cases[] = {
        {"pointer unreadable",
         [](FakeCapture& f) { f.pointer = Error::from("pointer is on another screen"); },
         "pointer is on another screen", false},
        {"monitor lookup fails and no primary",
         [](FakeCapture& f) { f.listed = Error::from("RandR missing"); }, "no monitor", false},
        {"pointer off every monitor, none primary",
         [](FakeCapture& f) {
             f.listed = std::vector<Monitor>{{{100, 100, 50, 50}, false, "A"}};
             f.pointer = std::pair{5000.0, 5000.0};
         },
         "no monitor", false},
        {"pixels unreadable", [](FakeCapture& f) { f.picture = Error::from("Get RGBA data failed"); },
         "Get RGBA data failed", false},
        {"picture refused", [](FakeCapture& f) { f.picture = Error::from("the screenshot was refused"); },
         "the screenshot was refused", false},
        {"fewer pixels than the size says",
         [](FakeCapture& f) { f.picture.value().rgba = f.picture.value().rgba.first(4); },
         "the screen's picture does not hold as many pixels as its size says", false},
        {"empty picture",
         [](FakeCapture& f) {
             f.picture.value().width = f.picture.value().height = 0;
             f.picture.value().rgba = {};
         },
         "cannot encode an empty picture as PNG", false},
        {"window cannot be created", [](FakeCapture& f) { f.window = Error::from("no web engine"); },
         "no web engine", true},
    };
    for (auto answer : {Answer::AtOnce, Answer::Later}) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (answer == Answer::Later ? ", picture later" : ""));
            auto fake = std::make_shared<FakeCapture>();
            fake->answer = answer;
            c.arrange(*fake);
            Captures captures;
            captures.start(fake);
            if (fake->pending)
                fake->arrive();
            ASSERT_EQ(captures.outcomes.size(), 1u);
            ASSERT_TRUE(captures.outcomes[0].is_error());
            EXPECT_EQ(captures.outcomes[0].error().text, c.error);
            EXPECT_EQ(fake->stored != "OLD", c.stored);
            EXPECT_FALSE(fake->page_loading);
            EXPECT_FALSE(fake->frozen);

            // A failed capture is over: the next one starts.
            auto next = std::make_shared<FakeCapture>();
            next->answer = answer;
            captures.start(next);
            if (next->pending)
                next->arrive();
            EXPECT_TRUE(next->window_rect);
        }
    }
}

TEST(StartCapture, AFailureLeavesOneLineOnTheErrorStream)
{
    auto fake = std::make_shared<FakeCapture>();
    fake->picture = Error::from("Get RGBA data failed");
    std::FILE* stream = std::tmpfile();
    CaptureFlow flow;
    flow.start(fake, [stream](const Result<void>& outcome) { report_capture(outcome, stream); });
    report_capture(Result<void>(), stream);
    std::rewind(stream);
    char text[128] = {};
    size_t length = std::fread(text, 1, sizeof text - 1, stream);
    std::fclose(stream);
    EXPECT_EQ(std::string(text, length), "capture failed: Get RGBA data failed\n");
}

TEST(StartCapture, FallsBackToThePrimaryMonitorWhenThePointerIsOffEveryMonitor)
{
    auto fake = std::make_shared<FakeCapture>();
    fake->pointer = std::pair{std::numeric_limits<double>::quiet_NaN(), -1e12};
    fake->listed =
        std::vector<Monitor>{{{-1280, 0, 1280, 1024}, false, "left"}, {{0, 0, 1920, 1080}, true, "main"}};
    Captures captures;
    captures.start(fake);
    ASSERT_EQ(captures.outcomes.size(), 1u);
    EXPECT_FALSE(captures.outcomes[0].is_error());
    EXPECT_EQ(fake->read_from, "main");
    EXPECT_EQ(fake->window_rect, (Rect{0, 0, 1920, 1080}));
}

TEST(CardSize, FollowsTheSelectionWithinItsBounds)
{
    struct Case {
        double w, h, width, height;
    } cases[] = {
        {4, 4, 360, 76},    {2000, 1000, 920, 772}, {500.5, 300.25, 520.5, 372.25},
        {340, 10, 360, 82}, {900, 700, 920, 772},   {339.9, 0, 360, 72},
    };
    for (auto& c : cases) {
        auto [width, height] = card_content_size(c.w, c.h);
        EXPECT_EQ(width, c.width) << c.w;
        EXPECT_EQ(height, c.height) << c.h;
    }
}
