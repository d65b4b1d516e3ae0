#pragma once

// The global hotkey service: a plugin of the web-view shell that grabs its hotkeys on
// GDK's display when the application is built and reports their presses and releases on
// the main thread.

#include "base/hotkey_text.h"
#include "base/result.h"
#include "platform/x11/hotkey_grabber.h"
#include "shell/plugin.h"

#include <functional>
#include <gdk/gdk.h>
#include <memory>
#include <vector>

namespace vm::x11 {

using HotkeyHandler = std::function<void(shell::App&, const Hotkey&, HotkeyEvent)>;

class HotkeyService final : public shell::Plugin {
  public:
    HotkeyService(std::vector<Hotkey> hotkeys, HotkeyHandler handler)
        : m_hotkeys(std::move(hotkeys)), m_handler(std::move(handler))
    {
    }
    ~HotkeyService() override;
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    std::string_view name() const override { return "global-shortcut"; }
    // Grabs the hotkeys; "HotKey already registered: Ctrl+Shift+S" when another program
    // (or another copy of this one) holds one.
    Result<void> initialize(shell::App&) override;

  private:
    static GdkFilterReturn filter_event(GdkXEvent*, GdkEvent*, gpointer service) noexcept;
    static void on_keys_changed(GdkKeymap*, gpointer service) noexcept;

    std::vector<Hotkey> m_hotkeys;
    HotkeyHandler m_handler;
    shell::App* m_app = nullptr;
    std::unique_ptr<HotkeyGrabber> m_grabber;
    GdkWindow* m_root = nullptr;   // while the event filter is installed on it
    GdkKeymap* m_keymap = nullptr; // while connected to its "keys-changed"
    unsigned long m_keys_changed = 0;
};

} // namespace vm::x11
