// The freeze frame's hand-over on an Xvfb server, with pointer input from XTest on a
// second connection, where the page's window would be.

#include "platform/x11/freeze_frame.h"
#include "x11_test_support.h"

#include <X11/extensions/XTest.h>
#include <chrono>
#include <gdk/gdkx.h>
#include <vector>

using namespace vm;

namespace {

class FreezeFrameHandOver : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no X display";
        m_display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        m_input = XOpenDisplay(nullptr);
        ASSERT_NE(m_input, nullptr);
        // Where the selection page's window lies, beneath the frame.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        m_page = XCreateWindow(m_input, DefaultRootWindow(m_input), area.x, area.y, area.width, area.height,
                               0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(m_input, m_page);
        XTestFakeMotionEvent(m_input, -1, 100, 100, CurrentTime);
        XSync(m_input, False);
    }

    void TearDown() override
    {
        if (m_input) {
            XTestFakeButtonEvent(m_input, 1, False, CurrentTime);
            XDestroyWindow(m_input, m_page);
            XCloseDisplay(m_input);
        }
    }

    // Runs the main loop until `done` holds; false after two seconds without.
    template <typename Done> bool pump_until(Done done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            XSync(m_display, False);
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        return true;
    }

    // The pointer events the page's window has received.
    std::vector<int> page_events()
    {
        XSync(m_input, False);
        XEvent event;
        while (XCheckWindowEvent(m_input, m_page, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                 &event))
            m_page_events.push_back(event.type);
        return m_page_events;
    }

    static constexpr Rect area{0, 0, 400, 300};
    Display* m_display = nullptr;
    Display* m_input = nullptr;
    Window m_page = 0;
    std::vector<int> m_page_events;
};

TEST_F(FreezeFrameHandOver, WhatTheHandDoesOnceTheFrameLetsGoReachesTheWindowBeneath)
{
    auto shown = x11::FreezeFrame::show(m_display, area, 1);
    ASSERT_FALSE(shown.is_error()) << shown.error().text;
    auto frame = shown.release_value();
    std::vector<PointerEvent> reported;
    frame->listen({.pointer = [&](const PointerEvent& event) { reported.push_back(event); }, .escape = {}});

    // A drag begun on the frame.
    XTestFakeButtonEvent(m_input, 1, True, CurrentTime);
    XTestFakeMotionEvent(m_input, -1, 150, 120, CurrentTime);
    XSync(m_input, False);
    ASSERT_TRUE(pump_until([&] { return reported.size() == 2; })) << reported.size() << " events reported";
    EXPECT_EQ(reported[0].type, PointerEvent::Type::Down);
    EXPECT_NE(reported[0].time, 0u) << "the press carries the server's time";

    frame->release_input();
    size_t before = reported.size();
    // Released at the very moment of the hand-over, before the frame itself has gone.
    XTestFakeMotionEvent(m_input, -1, 200, 150, CurrentTime);
    XTestFakeButtonEvent(m_input, 1, False, CurrentTime);
    XSync(m_input, False);
    ASSERT_TRUE(pump_until([&] { return page_events().size() >= 2; }))
        << "the page's window got " << page_events().size() << " events";
    EXPECT_EQ(page_events().back(), ButtonRelease);
    EXPECT_EQ(reported.size(), before) << "the frame took input after letting go; nobody would replay it";
}

} // namespace
