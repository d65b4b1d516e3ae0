#pragma once

// The global hotkey: grabs its key on GDK's display and reports its presses on the main
// thread, following the keyboard mapping as it changes.

#include "base/hotkey_text.h"
#include "base/result.h"
#include "platform/desktop.h"
#include "platform/x11/hotkey_grabber.h"

#include <functional>
#include <gdk/gdk.h>
#include <memory>

namespace vm::x11 {

class HotkeyService final : public GlobalKey {
  public:
    // "HotKey already registered: Ctrl+Shift+S" when another program (or another copy of
    // this one) holds the key.
    static Result<std::unique_ptr<HotkeyService>> start(Display*, const Hotkey&,
                                                        std::function<void()> pressed);
    ~HotkeyService() override;
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

  private:
    explicit HotkeyService(std::function<void()> pressed) : m_pressed(std::move(pressed)) {}
    static GdkFilterReturn filter_event(GdkXEvent*, GdkEvent*, gpointer service) noexcept;
    static void on_keys_changed(GdkKeymap*, gpointer service) noexcept;

    std::function<void()> m_pressed;
    std::unique_ptr<HotkeyGrabber> m_grabber;
    GdkWindow* m_root = nullptr;   // while the event filter is installed on it
    GdkKeymap* m_keymap = nullptr; // while connected to its "keys-changed"
    unsigned long m_keys_changed = 0;
};

} // namespace vm::x11
