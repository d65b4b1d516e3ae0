// The hotkey grabs on an Xvfb server, driven by real key events from XTest on a second
// connection, as another program's user would type them.

#include "base/hotkey_text.h"
#include "platform/x11/hotkey_grabber.h"
#include "x11_test_support.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <poll.h>
#include <vector>

using namespace vm;
using x11::HotkeyEvent;
using x11::HotkeyState;

namespace {

// What one tap of the combination has to produce, in this order. The tests expect id 1 for the
// sole entry of the list that capture_hotkey() returns.
const std::vector<HotkeyEvent> press_and_release{{1, HotkeyState::Pressed}, {1, HotkeyState::Released}};

std::vector<Hotkey> capture_hotkey()
{
    // GoogleTest's ASSERT macros return without a value, so they compile only in functions
    // returning void; this one returns a vector and has to use EXPECT.
    auto hotkey = parse_hotkey("ctrl+shift+s");
    EXPECT_FALSE(hotkey.is_error());
    return {hotkey.release_value()};
}

// Keys go in on m_input, the server matches them against the grab, and the resulting events come
// back on m_grabbing. A test therefore calls tap(), which syncs the first connection, and then
// collect(), which drains the second through the grabber. Each test gets new connections and a new
// grab.
class Hotkeys : public ::testing::Test {
  protected:
    void SetUp() override
    {
        m_input = XOpenDisplay(nullptr);
        m_grabbing = XOpenDisplay(nullptr);
        ASSERT_TRUE(m_input && m_grabbing) << "no X display";
        auto grabber = x11::HotkeyGrabber::create(m_grabbing, capture_hotkey());
        ASSERT_FALSE(grabber.is_error()) << grabber.error().text;
        m_grabber = grabber.release_value();
    }

    void TearDown() override
    {
        if (m_input) {
            // Held keys and locked modifiers are state of the server, not of this connection. A
            // test that stops half way may leave some behind, and a leftover Alt would keep the
            // next test's combination from matching.
            for (KeySym keysym : {XK_Control_L, XK_Shift_L, XK_Alt_L, XK_s})
                XTestFakeKeyEvent(m_input, code(keysym), False, CurrentTime);
            // The mask 0xff selects all eight modifiers and the value 0 unlocks them.
            XkbLockModifiers(m_input, XkbUseCoreKbd, 0xff, 0);
            XSync(m_input, False);
        }
        // Destroying the grabber gives up its grab through m_grabbing, so it has to go before that
        // connection is closed. Left to the fixture's destructor, it would run after the close.
        m_grabber.reset();
        for (auto* display : {m_input, m_grabbing}) {
            if (display)
                XCloseDisplay(display);
        }
    }

    KeyCode code(KeySym keysym) const { return XKeysymToKeycode(m_input, keysym); }

    // Xlib only buffers this request; callers need an XSync on m_input before they look for its
    // effect.
    void press(KeyCode keycode) { XTestFakeKeyEvent(m_input, keycode, True, CurrentTime); }
    void release(KeyCode keycode) { XTestFakeKeyEvent(m_input, keycode, False, CurrentTime); }

    // Presses the keys in order and releases them in reverse.
    void tap(const std::vector<KeyCode>& keys)
    {
        // Order matters: with Ctrl, Shift, s the modifiers are already down when s goes down, and
        // the reverse release lifts s while they are still held.
        for (auto key : keys)
            press(key);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            release(*it);
        XSync(m_input, False);
    }

    // Once the input connection is synced, the server has sent the grabbing connection
    // every event those keys caused; its own round trip brings them all in.
    std::vector<HotkeyEvent> collect()
    {
        XSync(m_grabbing, False);
        std::vector<HotkeyEvent> events;
        // feed_next() blocks when no event is queued, so each call is preceded by a check.
        while (XPending(m_grabbing))
            feed_next(events);
        return events;
    }

    // Hands one event to the grabber; answers whether it was a press of the keycode.
    bool feed_next(std::vector<HotkeyEvent>& events, KeyCode watched = 0)
    {
        XEvent event;
        XNextEvent(m_grabbing, &event);
        // X keycodes start at 8, so the default of 0 matches no key. The answer does not depend on
        // whether the grabber reports the event, which lets a caller count repeats that yield
        // nothing.
        bool const is_press = event.type == KeyPress && event.xkey.keycode == watched;
        if (auto handled = m_grabber->handle_event(event))
            events.push_back(*handled);
        return is_press;
    }

    Display* m_input = nullptr;    // where the keys are typed
    Display* m_grabbing = nullptr; // the connection that holds the grab
    std::unique_ptr<x11::HotkeyGrabber> m_grabber;
};

// GoogleTest finds printers by argument-dependent lookup, which searches vm::x11 for a
// HotkeyEvent. The using-declaration below makes this one visible there.
void PrintTo(const HotkeyEvent& event, std::ostream* out)
{
    *out << "{" << event.id << ", " << (event.state == HotkeyState::Pressed ? "pressed" : "released") << "}";
}

} // namespace

namespace vm::x11 {
using ::PrintTo;
}

TEST_F(Hotkeys, OnlyTheExactCombinationIsReported)
{
    struct Case {
        const char* scenario;
        std::vector<KeySym> keys;
        bool reported;
    };
    // Too few modifiers and one too many must both stay silent; only the order of pressing the
    // modifiers is free.
    Case const cases[] = {
        {"ctrl+shift+s", {XK_Control_L, XK_Shift_L, XK_s}, true},
        {"shift pressed first", {XK_Shift_L, XK_Control_L, XK_s}, true},
        {"ctrl+s", {XK_Control_L, XK_s}, false},
        {"shift+s", {XK_Shift_L, XK_s}, false},
        {"ctrl+shift+alt+s", {XK_Control_L, XK_Shift_L, XK_Alt_L, XK_s}, false},
        {"s alone", {XK_s}, false},
    };
    for (const auto& c : cases) {
        std::vector<KeyCode> keys;
        for (auto keysym : c.keys)
            keys.push_back(code(keysym));
        tap(keys);
        EXPECT_EQ(collect(), c.reported ? press_and_release : std::vector<HotkeyEvent>{}) << c.scenario;
    }
}

TEST_F(Hotkeys, FiresWithCapsLockAndNumLockOn)
{
    // Caps Lock has the fixed bit LockMask, but Num Lock's bit depends on the server's modifier
    // map. With 0 the num lock case would lock nothing and pass without testing anything.
    unsigned const num_lock = XkbKeysymToModifiers(m_input, XK_Num_Lock);
    ASSERT_NE(num_lock, 0u) << "Num Lock is bound to no modifier on this server";
    struct Case {
        const char* scenario;
        unsigned locks;
    };
    Case const cases[] = {{"caps lock", LockMask}, {"num lock", num_lock}, {"both", LockMask | num_lock}};
    for (const auto& c : cases) {
        XkbLockModifiers(m_input, XkbUseCoreKbd, c.locks, c.locks);
        tap({code(XK_Control_L), code(XK_Shift_L), code(XK_s)});
        EXPECT_EQ(collect(), press_and_release) << c.scenario;
        // The same mask with value 0 unlocks again. Otherwise Caps Lock would still be on in the
        // num lock case, which would then repeat "both".
        XkbLockModifiers(m_input, XkbUseCoreKbd, c.locks, 0);
        XSync(m_input, False);
    }
}

TEST_F(Hotkeys, HeldCombinationIsReportedOnce)
{
    // A short delay makes the server repeat the held key within a few tens of milliseconds.
    XAutoRepeatOn(m_input);
    // The delay is 60 ms and the interval 20 ms, so the fifth press is due about 120 ms after the
    // first.
    XkbSetAutoRepeatRate(m_input, XkbUseCoreKbd, 60, 20);
    KeyCode const s = code(XK_s);
    press(code(XK_Control_L));
    press(code(XK_Shift_L));
    press(s);
    XSync(m_input, False);

    std::vector<HotkeyEvent> events;
    int presses = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (presses < 5 && std::chrono::steady_clock::now() < deadline) {
        // Waiting in poll for at most 50 ms keeps the deadline in force; XNextEvent on an empty
        // queue would block without limit.
        if (!XPending(m_grabbing)) {
            pollfd fd{ConnectionNumber(m_grabbing), POLLIN, 0};
            poll(&fd, 1, 50);
            continue;
        }
        presses += feed_next(events, s);
    }
    // Without real repeats the comparison at the end would hold even for a grabber that reports
    // every one of them.
    ASSERT_GE(presses, 5) << "the server did not repeat the held key within 5 s";

    release(s);
    release(code(XK_Shift_L));
    release(code(XK_Control_L));
    XSync(m_input, False);
    auto rest = collect();
    // Both parts together must contain one press, from the first key event, and one release, from
    // letting go.
    events.insert(events.end(), rest.begin(), rest.end());
    EXPECT_EQ(events, press_and_release);
}

TEST_F(Hotkeys, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    // Key grabs conflict only between different clients, so the rival needs a connection of its
    // own.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    {
        auto second = x11::HotkeyGrabber::create(other, capture_hotkey());
        ASSERT_TRUE(second.is_error());
        EXPECT_EQ(second.error().text, "HotKey already registered: Ctrl+Shift+S");
    }

    // The refused attempt took nothing away from the holder.
    tap({code(XK_Control_L), code(XK_Shift_L), code(XK_s)});
    EXPECT_EQ(collect(), press_and_release);

    m_grabber.reset();
    // The server keeps no order between requests of two connections; the sync ensures the grab is
    // gone before the other one asks for it.
    XSync(m_grabbing, False);
    auto second = x11::HotkeyGrabber::create(other, capture_hotkey());
    EXPECT_FALSE(second.is_error()) << second.error().text;
    // Overwriting the result destroys the second grabber while its connection is still open.
    second = Error::from("released");
    XCloseDisplay(other);
}

TEST_F(Hotkeys, FollowsTheSymbolToAnotherKeyAfterAMappingChange)
{
    // Both keycodes are looked up before the swap, so s and q name the same physical keys
    // throughout the test.
    KeyCode const s = code(XK_s);
    KeyCode const q = code(XK_q);
    int per_keycode = 0;
    KeySym* s_syms = XGetKeyboardMapping(m_input, s, 1, &per_keycode);
    KeySym* q_syms = XGetKeyboardMapping(m_input, q, 1, &per_keycode);
    XChangeKeyboardMapping(m_input, s, per_keycode, q_syms, 1);
    XChangeKeyboardMapping(m_input, q, per_keycode, s_syms, 1);
    XSync(m_input, False);
    EXPECT_EQ(collect(), std::vector<HotkeyEvent>{}); // the mapping notices
    // What the hotkey service does when GDK reports the change.
    auto regrabbed = m_grabber->regrab();
    ASSERT_FALSE(regrabbed.is_error()) << regrabbed.error().text;

    tap({code(XK_Control_L), code(XK_Shift_L), q});
    EXPECT_EQ(collect(), press_and_release) << "the key that now produces s";
    tap({code(XK_Control_L), code(XK_Shift_L), s});
    EXPECT_EQ(collect(), std::vector<HotkeyEvent>{}) << "the key that used to produce s";

    // The mapping belongs to the server and would outlast this test, so the saved symbols go back
    // to their own keys before the arrays are freed.
    XChangeKeyboardMapping(m_input, s, per_keycode, s_syms, 1);
    XChangeKeyboardMapping(m_input, q, per_keycode, q_syms, 1);
    XSync(m_input, False);
    XFree(s_syms);
    XFree(q_syms);
}
