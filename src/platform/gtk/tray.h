#pragma once

// The tray icon and its menu. Where a StatusNotifierWatcher with a host runs, the icon is
// a StatusNotifierItem on the session bus with its menu exported over
// com.canonical.dbusmenu; everywhere else it is an XEmbed tray icon (GtkStatusIcon). The
// tray switches between the two as watchers come and go.
//
// Everything here runs on the GTK main thread.

#include "base/result.h"
#include "platform/gtk/tray_menu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::gtk {

struct TrayOptions {
    std::string id;      // the item's Id and the XEmbed icon's name, "org.vellumark.Vellumark"
    std::string tooltip; // also the item's Title
    unsigned icon_width = 32;
    unsigned icon_height = 32;
    std::span<const uint8_t> icon_rgba; // straight alpha, rows from the top; copied
    std::vector<TrayMenuItem> menu;
    // Called with the chosen item's id once the menu is gone from the screen, so that a
    // screen grab started here never shows it.
    std::function<void(std::string_view item_id)> on_menu;
};

class Tray {
  public:
    static Result<std::unique_ptr<Tray>> create(TrayOptions);
    ~Tray();

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    Tray(Tray&&) = delete;
    Tray& operator=(Tray&&) = delete;

  private:
    struct Impl;

    explicit Tray(std::unique_ptr<Impl>);

    std::unique_ptr<Impl> m_impl;
};

} // namespace vm::gtk
