// Grabs of a known picture on the root window of an Xvfb screen (1920x1080, depth 24).

#include "platform/x11/monitors.h"
#include "platform/x11/screen_grab.h"
#include "x11_test_support.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <vector>

using namespace vm;

namespace {

class Grab : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        s_display = XOpenDisplay(nullptr);
        ASSERT_NE(s_display, nullptr) << "no X display";
        test::paint_root_pattern(s_display);
    }
    static void TearDownTestSuite() { XCloseDisplay(s_display); }

    static Display* s_display;
};
Display* Grab::s_display = nullptr;

struct Segment {
    int shmid;
    unsigned mode;
};

// The System V shared-memory segments that this process created and that still exist.
std::vector<Segment> own_segments()
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line); // the header
    std::vector<Segment> out;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0;
        int shmid = 0;
        unsigned mode = 0;
        unsigned long size = 0;
        int creator = 0;
        fields >> key >> shmid >> std::oct >> mode >> std::dec >> size >> creator;
        if (creator == getpid())
            out.push_back({shmid, mode});
    }
    return out;
}

constexpr unsigned shm_dest = 01000; // marked for removal once the last user detaches

} // namespace

TEST_F(Grab, ReadsTheRectangleInRgbaOrderWithoutThePointer)
{
    // The pointer sits inside the grabbed rectangle; it must not be drawn into the picture.
    XWarpPointer(s_display, None, DefaultRootWindow(s_display), 0, 0, 0, 0, 120, 90);
    XSync(s_display, False);

    Rect const rect{37, 21, 301, 203};
    for (auto method : {x11::GrabMethod::Fastest, x11::GrabMethod::PlainRead}) {
        SCOPED_TRACE(method == x11::GrabMethod::Fastest ? "fastest" : "plain read");
        auto grabbed = x11::grab_rect(s_display, rect, method);
        ASSERT_FALSE(grabbed.is_error()) << grabbed.error().text;
        auto& picture = grabbed.value();
        EXPECT_EQ(picture.width(), rect.width);
        EXPECT_EQ(picture.height(), rect.height);
        EXPECT_EQ(picture.size_bytes(), size_t(rect.width) * rect.height * 4);
        // A local Xvfb offers MIT-SHM, so the fast path must not quietly fall back.
        EXPECT_EQ(picture.through_shared_memory(), method == x11::GrabMethod::Fastest);
        EXPECT_EQ(test::first_mismatch(picture.pixels(), rect.x, rect.y, rect.width, rect.height), "");
    }
}

TEST_F(Grab, ReadsTheWholeScreen)
{
    auto grabbed = x11::grab_rect(s_display, Rect{0, 0, 1920, 1080});
    ASSERT_FALSE(grabbed.is_error()) << grabbed.error().text;
    EXPECT_EQ(grabbed.value().width(), 1920u);
    EXPECT_EQ(grabbed.value().height(), 1080u);
    EXPECT_EQ(test::first_mismatch(grabbed.value().pixels(), 0, 0, 1920, 1080), "");
}

TEST_F(Grab, RefusesRectanglesOutsideTheScreen)
{
    Rect const cases[] = {
        {1900, 0, 21, 10}, // one column past the right edge
        {0, 1075, 10, 6},  // one row past the bottom
        {-1, 0, 10, 10},   // left of the screen
        {0, 0, 0, 10},     // empty
        {10, 10, 0xffffffffu, 0xffffffffu},
    };
    for (const auto& rect : cases) {
        auto grabbed = x11::grab_rect(s_display, rect);
        ASSERT_TRUE(grabbed.is_error()) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
        EXPECT_NE(grabbed.error().text.find("is not inside the screen"), std::string::npos)
            << grabbed.error().text;
    }
    EXPECT_TRUE(own_segments().empty());
}

TEST_F(Grab, SharedMemoryIsMarkedForRemovalAndGoneAfterRelease)
{
    ASSERT_TRUE(own_segments().empty());
    {
        auto grabbed = x11::grab_rect(s_display, Rect{100, 100, 640, 480});
        ASSERT_FALSE(grabbed.is_error()) << grabbed.error().text;
        ASSERT_TRUE(grabbed.value().through_shared_memory());
        auto const segments = own_segments();
        ASSERT_EQ(segments.size(), 1u);
        // Already marked: a crash from here on cannot leave the segment behind.
        EXPECT_TRUE(segments[0].mode & shm_dest);

        // Moving the picture hands the segment over; it is released once.
        x11::GrabbedPicture moved = grabbed.release_value();
        EXPECT_EQ(own_segments().size(), 1u);
        EXPECT_EQ(test::first_mismatch(moved.pixels(), 100, 100, 640, 480), "");
    }
    EXPECT_TRUE(own_segments().empty());
}

TEST_F(Grab, PointerPositionIsInRootCoordinates)
{
    std::pair<int, int> const points[] = {{0, 0}, {1919, 1079}, {640, 333}};
    for (auto [x, y] : points) {
        XWarpPointer(s_display, None, DefaultRootWindow(s_display), 0, 0, 0, 0, x, y);
        XSync(s_display, False);
        auto position = x11::pointer_position(s_display);
        ASSERT_FALSE(position.is_error()) << position.error().text;
        EXPECT_EQ(position.value(), (std::pair<double, double>{x, y}));
    }
}

TEST_F(Grab, OneScreenIsOneMonitor)
{
    auto monitors = x11::list_monitors(s_display);
    ASSERT_FALSE(monitors.is_error()) << monitors.error().text;
    ASSERT_EQ(monitors.value().size(), 1u);
    EXPECT_EQ(monitors.value()[0].rect, (Rect{0, 0, 1920, 1080}));

    EXPECT_TRUE(monitor_at(monitors.value(), 1919, 1079));
    EXPECT_FALSE(monitor_at(monitors.value(), 1920, 0));
}
