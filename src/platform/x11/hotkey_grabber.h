#pragma once

// System-wide hotkeys as passive key grabs on the root window.

#include "base/hotkey_text.h"
#include "base/result.h"
#include "platform/x11/xlib_fwd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vm::x11 {

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
    uint32_t id;
    HotkeyState state;

    bool operator==(const HotkeyEvent&) const = default;
};

// Grabs each hotkey's modifiers and key on the root window, once for every combination
// of Caps Lock and Num Lock, so that the locks don't get in the way. A held combination
// is reported as one press (detectable auto-repeat), then one release. Main thread only.
class HotkeyGrabber {
  public:
    // Ids are the hotkeys' positions counted from 1. Fails with "HotKey already
    // registered: " and the hotkey when another client holds one of the combinations.
    static Result<std::unique_ptr<HotkeyGrabber>> create(Display*, std::vector<Hotkey>);
    ~HotkeyGrabber();
    HotkeyGrabber(const HotkeyGrabber&) = delete;
    HotkeyGrabber& operator=(const HotkeyGrabber&) = delete;

    // Looks at one event of the display: a press or release of a grabbed combination
    // answers its event, anything else nothing.
    std::optional<HotkeyEvent> handle_event(const XEvent&);

    // Releases the grabs and grabs the keys that now produce the hotkeys' symbols; for
    // a keyboard mapping change, after which another key may produce a hotkey's symbol.
    Result<void> regrab();

    const Hotkey* hotkey(uint32_t id) const;

  private:
    struct Grab {
        Hotkey hotkey;
        KeySym keysym = 0;
        KeyCode keycode = 0;
        unsigned modifiers = 0;
        bool down = false;
    };

    HotkeyGrabber(Display* display, Window root) : m_display(display), m_root(root) {}
    Result<void> grab_all();
    void ungrab_all();

    Display* m_display;
    Window m_root;
    std::vector<Grab> m_grabs;
    std::vector<unsigned> m_lock_combinations; // each grab is made once with each of these
    unsigned m_lock_masks = 0;                 // all lock modifiers together
};

// The X keysym for a hotkey's key name ("s" -> XK_s, "pageup" -> XK_Prior), NoSymbol if
// it has none.
KeySym keysym_for(const Hotkey&);

} // namespace vm::x11
