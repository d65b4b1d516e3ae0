#pragma once

// The desktop on X11: GDK's X display, the RandR 1.5 monitors, grabs through MIT-SHM, the
// freeze frame, key grabs on the root window and GTK's clipboard.

#include "platform/desktop.h"

namespace vm::x11 {

class X11Desktop final : public Desktop {
  public:
    // "cannot open an X11 display (DISPLAY is ...); Vellumark runs in an X11 session".
    Result<void> open_display() override;
    // Each with GDK's window scale (GDK_SCALE): X11 has no scale of its own per monitor.
    Result<std::vector<Monitor>> outputs() override;
    // Answers during the call.
    void pointer_position(PointerReply) override;
    // Answers during the call.
    void read_output(const Monitor&, PictureReply) override;
    // The window manager's client list in stacking order, with each window's frame.
    std::vector<Rect> windows(const Monitor&) override;
    bool warp_pointer(int32_t x, int32_t y) override;
    // Where a compositor runs, maps the freeze frame's window off the screen ahead of time,
    // so that it does not fade in when it shows.
    void prepare_freeze() override;
    Result<std::unique_ptr<FreezeSurface>> freeze(const Monitor&) override;
    // "HotKey already registered: Ctrl+Shift+S" where another client holds the key.
    Result<std::unique_ptr<GlobalKey>> grab_key(const Hotkey&, std::function<void()> pressed) override;
    bool key_grabs_possible() const override { return true; }
    Result<std::unique_ptr<ClipboardOwner>> own_clipboard() override;
};

} // namespace vm::x11
