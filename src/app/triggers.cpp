/*
 * Connects the tray menu and a global hotkey to the start of a capture. The setup step builds the
 * tray icon, hands it to the application to keep, and then offers captures over the session bus.
 * Menu choices come back to on_tray_menu by item id, while the hotkey is a plugin that grabs its
 * key in initialize; both routes end in start_capture.
 */
#include "app/triggers.h"

#include "app/identity.h"
#include "app/remote.h"
#include "capture/start_capture.h"
#include "platform/gtk/tray.h"

#include <cstdio>

namespace vm {

Result<void> setup_tray(shell::App& app, const std::optional<Hotkey>& hotkey)
{
    auto& icon = app.context().default_window_icon;
    if (icon.rgba.empty())
        return Error::from("the application has no default window icon");
    gtk::TrayOptions options;
    options.id = app_identifier;
    options.tooltip = product_name;
    // The ids are what on_tray_menu compares, so both places must change together; an id it does
    // not know does nothing.
    options.menu = {
        {"capture", "Capture", true, hotkey},
        {"quit", "Quit Vellumark", true, std::nullopt},
    };
    options.icon_width = icon.width;
    options.icon_height = icon.height;
    options.icon_rgba = icon.rgba;
    // Holds the application by reference, so the application must outlive this callback.
    options.on_menu = [&app](std::string_view id) { on_tray_menu(app, id); };
    auto tray = TRY(gtk::Tray::create(std::move(options)));
    app.keep(std::shared_ptr<gtk::Tray>(std::move(tray)));
    prepare_captures(app);

    // A tray icon and the hotkey serve a user better than no program: without a session
    // bus the tray falls back to an XEmbed icon, and only `vellumark --capture` is lost.
    auto bus = session_bus();
    if (bus.is_error()) {
        std::fprintf(stderr, "%s; running with an XEmbed tray icon%s, without `vellumark --capture`\n",
                     bus.error().text.c_str(), hotkey ? " and the hotkey" : "");
        return {};
    }
    // Unlike a missing session bus, an error from this call is returned and fails the setup.
    return offer_remote_capture(app, bus.value().get());
}

void on_tray_menu(shell::App& app, std::string_view item_id)
{
    if (item_id == "quit")
        app.request_exit(0);
    else if (item_id == "capture")
        start_capture(app);
}

namespace {

class HotkeyTrigger final : public shell::Plugin {
  public:
    HotkeyTrigger(std::shared_ptr<Desktop> desktop, Hotkey hotkey)
        : m_desktop(std::move(desktop)), m_hotkey(std::move(hotkey))
    {
    }

    std::string_view name() const override { return "global-shortcut"; }
    Result<void> initialize(shell::App& app) override
    {
        // A failed grab leaves through TRY as the plugin's own error, with m_key still empty.
        m_key = TRY(m_desktop->grab_key(m_hotkey, [&app] { start_capture(app); }));
        return {};
    }

  private:
    std::shared_ptr<Desktop> m_desktop;
    Hotkey m_hotkey;
    std::unique_ptr<GlobalKey> m_key;
};

} // namespace

std::unique_ptr<shell::Plugin> hotkey_trigger(std::shared_ptr<Desktop> desktop, Hotkey hotkey)
{
    return std::make_unique<HotkeyTrigger>(std::move(desktop), std::move(hotkey));
}

} // namespace vm
