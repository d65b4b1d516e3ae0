#pragma once

// Where an application's windows live: in its own process (web_windows.h), or in a
// window process of their own that the application starts when it needs one and that
// ends when its last window has gone (child_windows.h). The application reaches its
// windows only through this interface, by label.

#include "base/pointer_event.h"
#include "base/result.h"
#include "shell/core/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::shell {

class Window;

struct WindowOptions {
    std::string label;
    std::string page; // "select.html", served from the page table
    std::optional<std::string> title;
    bool visible = true;
    bool decorations = true;
    bool shadow = true; // the window system's shadow of an undecorated window
    bool resizable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    // An unmanaged window is never seen by the window manager: it covers exactly the place
    // it is given, whatever panels reserve or tiling rules say, changes nothing of the
    // other windows, and while it is shown it holds the pointer and the keyboard itself.
    bool managed = true;
    // Content size in device-independent pixels; the window system takes whole pixels.
    std::optional<std::pair<double, double>> inner_size;
    bool centered = false; // in the work area of the primary monitor
};

// What is known of an open window without asking it.
struct WindowState {
    uint64_t serial = 0; // unique for the life of the application, unlike the label
    bool shown = false;  // shown at least once
};

// What becomes of a window, as its host reports it (besides the calls of its page).
enum class WindowEvent {
    Shown,    // its page showed it, the first time
    Painted,  // after it was shown: mapped, and its page painted in it
    Replayed, // pointer events given to its page have been handled, and the result painted
    Pressed,  // the first press of a pointer button in it since it was shown
    Closed,   // closed by anyone, or gone with its page or its process; the label is free
};

// What the clipboard offers, type by type ("image/png"), each with its bytes.
using ClipboardContent = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// How a page's call is answered: with a JSON value, or an error text.
using Reply = std::function<void(Result<json::Value>)>;

class WindowHost {
  public:
    virtual ~WindowHost() = default;

    // Positions and sizes are physical pixels. A window created with the label of a
    // prepared one takes that one over.
    virtual Result<void> create(const WindowOptions&) = 0;
    // Starts the page of a hidden window that is about to be created, so that the web
    // engine starts while the application does other work. Until create() takes it over
    // it is no window: it is not found by its label, and the label stays free.
    virtual void prepare(const WindowOptions&) = 0;
    virtual void discard_prepared(std::string_view label) = 0;
    // The same as the user closing it, carried out later. The label is free at once.
    virtual Result<void> close(std::string_view label) = 0;
    virtual Result<void> move(std::string_view label, int x, int y) = 0;
    virtual Result<void> resize(std::string_view label, unsigned width, unsigned height) = 0;

    // Hands the page pointer events (relative to the window, physical pixels) as if the
    // window had received them; reported with WindowEvent::Replayed once handled.
    virtual void replay_pointer(std::string_view label, std::vector<PointerEvent>) = 0;
    // Offers the content on the clipboard as the labelled window, from the process that
    // holds it: where only a window with the keyboard may set the clipboard (GNOME on
    // Wayland). It stays offered until another program takes the clipboard, and a window
    // process that offers it stays until then.
    virtual Result<void> set_clipboard(std::string_view label, ClipboardContent) = 0;

    virtual std::optional<WindowState> state(std::string_view label) const = 0;
    virtual std::vector<std::string> labels() const = 0;
    // The window itself, when it lives in this process.
    virtual Window* local(std::string_view) const { return nullptr; }
};

} // namespace vm::shell
