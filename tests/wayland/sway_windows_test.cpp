// sway's window tree as the capture reads it: which windows show, in which order, and
// where on the desktop's pixels.

#include "platform/wayland/sway_windows.h"

#include <gtest/gtest.h>

using vm::Rect;
using namespace vm::wayland;

namespace {

// A window as a leaf of the tree: it has a place and a visible flag but no children. The title
// parameter becomes the height of deco_rect, 0 meaning no title bar.
std::string view(const char* type, int x, int y, int w, int h, bool visible, int fullscreen = 0,
                 int title = 0)
{
    return std::string("{\"type\":\"") + type + "\",\"visible\":" + (visible ? "true" : "false") +
           ",\"deco_rect\":{\"x\":0,\"y\":0,\"width\":" + std::to_string(w) +
           ",\"height\":" + std::to_string(title) + "}" +
           ",\"fullscreen_mode\":" + std::to_string(fullscreen) + ",\"rect\":{\"x\":" + std::to_string(x) +
           ",\"y\":" + std::to_string(y) + ",\"width\":" + std::to_string(w) +
           ",\"height\":" + std::to_string(h) + "},\"nodes\":[],\"floating_nodes\":[]}";
}

// A container around children that are already JSON, joined by commas; an empty string gives an
// empty array. Its rectangle is 1 x 1, so a container mistaken for a window would stand out in the
// result.
std::string node(const char* type, const char* name, const std::string& nodes,
                 const std::string& floating = "")
{
    return std::string("{\"type\":\"") + type + "\",\"name\":\"" + name +
           "\",\"rect\":{\"x\":0,\"y\":0,\"width\":1,"
           "\"height\":1},\"nodes\":[" +
           nodes + "],\"floating_nodes\":[" + floating + "]}";
}

TEST(SwayWindows, TheVisibleWindowsBottomToTop)
{
    struct Case {
        const char* name;
        std::string tree;
        std::vector<Rect> windows;
    };
    // Two cases go against the plain order of the tree. The fullscreen window comes before the
    // floating one there but must be listed after it, as it lies on top. The scratchpad's window
    // says it is visible and must still be left out.
    const Case cases[] = {
        {"tiled in a split, then floating in their order, a title bar above its window",
         node("root", "root",
              node("output", "HEADLESS-1",
                   node("workspace", "1",
                        node("con", "split",
                             view("con", 0, 0, 960, 1080, true) + "," + view("con", 960, 0, 960, 1080, true)),
                        view("floating_con", 100, 100, 400, 300, true) + "," +
                            view("floating_con", 200, 150, 400, 300, true)))),
         {{0, 0, 960, 1080}, {960, 0, 960, 1080}, {100, 100, 400, 300}, {200, 150, 400, 300}}},
        {"a hidden workspace's windows left out, the other output's kept",
         node("root", "root",
              node("output", "HEADLESS-1",
                   node("workspace", "1", view("con", 0, 0, 1920, 1080, true)) + "," +
                       node("workspace", "2", view("con", 0, 0, 1920, 1080, false))) +
                  "," +
                  node("output", "HEADLESS-2", node("workspace", "3", view("con", 1920, 0, 640, 512, true)))),
         {{0, 0, 1920, 1080}, {1920, 0, 640, 512}}},
        {"a fullscreen window above the floating ones",
         node("root", "root",
              node("output", "HEADLESS-1",
                   node("workspace", "1",
                        view("con", 0, 0, 1920, 1080, true, 1) + "," + view("con", 0, 0, 960, 1080, false),
                        view("floating_con", 100, 100, 400, 300, true)))),
         {{100, 100, 400, 300}, {0, 0, 1920, 1080}}},
        {"the scratchpad and empty workspaces give none",
         node("root", "root",
              node("output", "__i3",
                   node("workspace", "__i3_scratch", "", view("floating_con", 5, 5, 50, 50, true))) +
                  "," + node("output", "HEADLESS-1", node("workspace", "1", ""))),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto windows = sway_windows(c.tree);
        ASSERT_FALSE(windows.is_error()) << windows.error().text;
        EXPECT_EQ(windows.value(), c.windows);
    }
    // Nothing at all, JSON that is no object, a tree cut short and plain text must each be an
    // error. An empty list would pass for a desktop without windows, which is a valid answer
    // above.
    for (const char* bad : {"", "[1, 2]", "{\"nodes\": [", "not json"})
        EXPECT_TRUE(sway_windows(bad).is_error()) << bad;
}

TEST(SwayWindows, LogicalPixelsBecomeTheOutputsDevicePixels)
{
    // An output at logical (1280, 0), 1280 x 1024 logical, at scale 2 and so 2560 x 2048 device
    // pixels, lying at desktop (2560, 0).
    auto placed = to_desktop_pixels({{1280, 0, 640, 512}, {1200, 100, 200, 100}}, Rect{1280, 0, 1280, 1024},
                                    Rect{2560, 0, 2560, 2048});
    // The place is taken relative to the output, scaled, then moved to the output's desktop
    // position. For the second window x is (1200 - 1280) * 2 + 2560 = 2400, so a window that
    // sticks out to the left keeps its full size and is not cut at the edge.
    EXPECT_EQ(placed, (std::vector<Rect>{{2560, 0, 1280, 1024}, {2400, 200, 400, 200}}));
}

TEST(SwayWindows, TheRunningSwayTellsItsTree)
{
    // sway sets this variable for the programs it starts; without it there is no socket to ask.
    if (!std::getenv("SWAYSOCK"))
        GTEST_SKIP() << "no sway runs here";
    auto tree = read_sway_tree();
    ASSERT_FALSE(tree.is_error()) << tree.error().text;
    // Which windows are open is not known here, so the test only asks that a real tree can be read
    // without error.
    auto windows = sway_windows(tree.value());
    EXPECT_FALSE(windows.is_error()) << windows.error().text;
}

} // namespace
