#pragma once

// The window system, as the capture and the application see it: its outputs and the
// pointer, the picture of an output, a frozen screen in front of a capture, a global key
// and the owner of the clipboard. Each window system has one side that implements this
// (platform/x11, platform/wayland), and open_desktop() picks one, once, at start. Nothing
// above this interface knows which one runs.
//
// Everything here runs on the main thread. Positions and rectangles are desktop pixels,
// the coordinates that pointer positions and window placement use (see base/monitor.h).

#include "base/geometry.h"
#include "base/hotkey_text.h"
#include "base/monitor.h"
#include "base/pointer_event.h"
#include "base/result.h"
#include "base/screen_picture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vm {

// The screen of one output, frozen the moment the capture starts and dimmed as the
// selection page dims it, in front of every window. It holds the pointer and the keyboard,
// and reports what the hand does with them until the selection page has taken over.
class FreezeSurface {
  public:
    struct Listener {
        std::function<void(const PointerEvent&)> pointer; // desktop pixels
        std::function<void()> escape;
    };

    virtual ~FreezeSurface() = default;

    // The frozen picture, undimmed: the page then shows the very moment the surface shows.
    virtual void read_picture(PictureReply) = 0;
    // Input is reported from the main loop, one event at a time.
    virtual void listen(Listener) = 0;
    // Calls `settled` from the main loop once the frozen screen is on screen, or once it is
    // plain it will not be: work that would hold back its first frame waits for this. A
    // surface that shows the moment it is made calls at once.
    virtual void when_shown(std::function<void()> settled) { settled(); }
    // The selection rectangle relative to the output, in desktop pixels, drawn as the page
    // draws it; none shows the whole picture dimmed.
    virtual void draw_selection(std::optional<Rect>) = 0;
    // Steps aside without a visible change (the page beneath shows the same by now), lets
    // go of the pointer and the keyboard, and reports what they did up to that moment.
    // Afterwards the page's window gets them.
    virtual void release_input() = 0;
};

// A global key, held while this lives.
class GlobalKey {
  public:
    virtual ~GlobalKey() = default;
};

// Holds a picture on the clipboard for other programs, and hands it to a clipboard manager
// at exit so that it still pastes afterwards.
class ClipboardOwner {
  public:
    virtual ~ClipboardOwner() = default;

    // Makes the "image/bmp" bytes from the PNG's when a program asks for them: a bitmap as
    // large as the picture is not kept for a paste that may never come. Empty where it
    // cannot.
    using BitmapMaker = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& png)>;

    // Offers the picture as exactly two types, "image/png" and "image/bmp", until another
    // program takes the clipboard.
    virtual Result<void> set_image(std::vector<uint8_t> png, BitmapMaker bmp) = 0;
    // Hands the picture over where a clipboard manager runs and the clipboard still holds
    // it, waiting a bounded time for the manager to confirm.
    virtual void store_at_exit() = 0;
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // Opens GTK's display on this window system, before anything else here is used; an
    // error says why this session cannot be served.
    virtual Result<void> open_display() = 0;

    // The outputs, with their names, positions, sizes and scales.
    virtual Result<std::vector<Monitor>> outputs() = 0;
    // Where the pointer is, answered during the call (X11) or later from the main loop
    // (a compositor tells only once a surface of this program lies under it).
    virtual void pointer_position(PointerReply) = 0;

    // The output's whole picture as it is now.
    virtual void read_output(const Monitor&, PictureReply) = 0;

    // The visible top-level windows that lie on the output, each with its frame, bottom to
    // top as they are stacked, as the window manager or the compositor tells them; none
    // where nothing tells.
    virtual std::vector<Rect> windows(const Monitor&) { return {}; }
    // Moves the pointer to a point of the desktop; false where the window system lets no
    // program move it (Wayland).
    virtual bool warp_pointer(int32_t x, int32_t y)
    {
        (void)x, (void)y;
        return false;
    }

    // Readies what freezing needs, once the program is up, so that the first freeze shows
    // at once as well.
    virtual void prepare_freeze() = 0;
    // Freezes the output on screen at once. Where that cannot be done, the capture goes on
    // without: the page shows itself once it is ready.
    virtual Result<std::unique_ptr<FreezeSurface>> freeze(const Monitor&) = 0;

    // Calls `pressed` from the main loop at each press of the key anywhere on the desktop.
    // An error where another program holds the key, or where the window system lets no
    // program have one (Wayland): key_grabs_possible() tells which.
    virtual Result<std::unique_ptr<GlobalKey>> grab_key(const Hotkey&, std::function<void()> pressed) = 0;
    // Whether any program can hold a global key here at all.
    virtual bool key_grabs_possible() const = 0;

    // The clipboard, for a program whose windows may all be gone when it is pasted.
    virtual Result<std::unique_ptr<ClipboardOwner>> own_clipboard() = 0;
    // Whether only a window that has the keyboard may set the clipboard (GNOME on
    // Wayland): a copy is then offered by the window it was made in, and own_clipboard()
    // is not used.
    virtual bool clipboard_needs_window() const { return false; }
};

// The side for this session, chosen once at start; nothing is opened yet.
std::shared_ptr<Desktop> open_desktop();

} // namespace vm
