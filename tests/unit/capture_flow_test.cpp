// The capture entry's rules, with the platform replaced by a scripted fake.

#include "capture/core/capture_flow.h"
#include "capture/core/card_size.h"

#include <gtest/gtest.h>
#include <limits>

using namespace vm;

namespace {

struct FakeCapture final : CaptureServices {
    bool selection_open = false;
    Result<std::pair<double, double>> pointer = std::pair{100.0, 100.0};
    Result<std::vector<Monitor>> listed =
        std::vector<Monitor>{{{0, 0, 1920, 1080}, true, "A"}, {{1920, 0, 1280, 1024}, false, "B"}};
    Result<std::string> grabbed = std::string("data:image/png;base64,NEW");
    Result<void> window = {};

    std::vector<std::string> calls;
    std::string stored = "OLD";
    bool page_loading = false; // a prepared selection page that no window has taken over
    std::optional<Rect> frozen;
    std::optional<Rect> window_rect;
    std::pair<int32_t, int32_t> grab_point;

    bool selection_window_exists() override
    {
        calls.push_back("exists");
        return selection_open;
    }
    Result<std::pair<double, double>> pointer_position() override
    {
        calls.push_back("pointer");
        return pointer;
    }
    Result<std::vector<Monitor>> monitors() override
    {
        calls.push_back("monitors");
        return listed;
    }
    Result<std::string> grab_data_url(int32_t x, int32_t y) override
    {
        calls.push_back("grab");
        grab_point = {x, y};
        return grabbed;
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
        if (!window.is_error())
            page_loading = false;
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
    void freeze(Rect rect) override
    {
        calls.push_back("freeze");
        frozen = rect;
    }
    void unfreeze() override
    {
        calls.push_back("unfreeze");
        frozen.reset();
    }
};

} // namespace

TEST(StartCapture, CoversTheMonitorUnderThePointer)
{
    FakeCapture fake;
    fake.pointer = std::pair{2500.7, 10.2};
    ASSERT_FALSE(capture_with(fake).is_error());
    // The screen freezes before anything slow; the page starts loading before the grab,
    // so that the web engine starts meanwhile.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"exists", "pointer", "monitors", "freeze", "prepare",
                                                    "grab", "store", "window"}));
    EXPECT_EQ(fake.frozen, (Rect{1920, 0, 1280, 1024}));
    EXPECT_FALSE(fake.page_loading);
    EXPECT_EQ(fake.grab_point, (std::pair<int32_t, int32_t>{2500, 10}));
    EXPECT_EQ(fake.window_rect, (Rect{1920, 0, 1280, 1024}));
    EXPECT_EQ(fake.stored, "data:image/png;base64,NEW");
}

TEST(StartCapture, DoesNothingWhileASelectionWindowExists)
{
    FakeCapture fake;
    fake.selection_open = true;
    ASSERT_FALSE(capture_with(fake).is_error());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"exists"});
    EXPECT_EQ(fake.stored, "OLD");
}

TEST(StartCapture, FailuresKeepAWaitingPictureAndOpenNoWindow)
{
    struct Case {
        const char* name;
        std::function<void(FakeCapture&)> arrange;
        const char* error;
        const char* stored;
    } cases[] = {
        {"pointer unreadable",
         [](FakeCapture& f) { f.pointer = Error::from("pointer is on another screen"); },
         "pointer is on another screen", "OLD"},
        {"monitor lookup fails and no primary",
         [](FakeCapture& f) { f.listed = Error::from("RandR missing"); }, "no monitor", "OLD"},
        {"pointer off every monitor, none primary",
         [](FakeCapture& f) {
             f.listed = std::vector<Monitor>{{{100, 100, 50, 50}, false, "A"}};
             f.pointer = std::pair{5000.0, 5000.0};
         },
         "no monitor", "OLD"},
        {"capture service finds no monitor",
         [](FakeCapture& f) { f.grabbed = Error::from("Not found monitor"); }, "Not found monitor", "OLD"},
        {"pixels unreadable", [](FakeCapture& f) { f.grabbed = Error::from("Get RGBA data failed"); },
         "Get RGBA data failed", "OLD"},
        {"window cannot be created", [](FakeCapture& f) { f.window = Error::from("no web engine"); },
         "no web engine", "data:image/png;base64,NEW"},
    };
    for (auto& c : cases) {
        FakeCapture fake;
        c.arrange(fake);
        auto result = capture_with(fake);
        ASSERT_TRUE(result.is_error()) << c.name;
        EXPECT_EQ(result.error().text, c.error) << c.name;
        EXPECT_EQ(fake.stored, c.stored) << c.name;
        EXPECT_FALSE(fake.page_loading) << c.name;
        EXPECT_FALSE(fake.frozen) << c.name;
    }
}

TEST(StartCapture, AFailureLeavesOneLineOnTheErrorStream)
{
    FakeCapture fake;
    fake.grabbed = Error::from("Get RGBA data failed");
    std::FILE* stream = std::tmpfile();
    report_capture(capture_with(fake), stream);
    report_capture(Result<void>(), stream);
    std::rewind(stream);
    char text[128] = {};
    size_t length = std::fread(text, 1, sizeof text - 1, stream);
    std::fclose(stream);
    EXPECT_EQ(std::string(text, length), "capture failed: Get RGBA data failed\n");
}

TEST(StartCapture, FallsBackToThePrimaryMonitorWhenThePointerIsOffEveryMonitor)
{
    FakeCapture fake;
    fake.pointer = std::pair{std::numeric_limits<double>::quiet_NaN(), -1e12};
    fake.listed =
        std::vector<Monitor>{{{-1280, 0, 1280, 1024}, false, "left"}, {{0, 0, 1920, 1080}, true, "main"}};
    ASSERT_FALSE(capture_with(fake).is_error());
    EXPECT_EQ(fake.window_rect, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(fake.grab_point, (std::pair<int32_t, int32_t>{0, std::numeric_limits<int32_t>::min()}));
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
