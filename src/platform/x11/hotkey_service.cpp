#include "platform/x11/hotkey_service.h"

#include <cstdio>
#include <gdk/gdkx.h>

namespace vm::x11 {

GdkFilterReturn HotkeyService::filter_event(GdkXEvent* native, GdkEvent*, gpointer data) noexcept
{
    auto& service = *static_cast<HotkeyService*>(data);
    auto& event = *static_cast<XEvent*>(native);
    if (event.type != KeyPress && event.type != KeyRelease)
        return GDK_FILTER_CONTINUE;
    auto const hotkey_event = service.m_grabber->handle_event(event);
    if (!hotkey_event)
        return GDK_FILTER_CONTINUE;
    if (hotkey_event->state == HotkeyState::Pressed)
        service.m_pressed();
    return GDK_FILTER_REMOVE;
}

// GDK follows the keyboard mapping for us and says when it changed: another key may now
// produce the hotkey's symbol.
void HotkeyService::on_keys_changed(GdkKeymap*, gpointer data) noexcept
{
    auto& service = *static_cast<HotkeyService*>(data);
    // Nothing after startup is fatal: the hotkey stays unavailable until the next change.
    if (auto grabbed = service.m_grabber->regrab(); grabbed.is_error())
        std::fprintf(stderr, "global-shortcut: %s\n", grabbed.error().text.c_str());
}

HotkeyService::~HotkeyService()
{
    if (m_keymap && m_keys_changed)
        g_signal_handler_disconnect(m_keymap, m_keys_changed);
    if (m_root)
        gdk_window_remove_filter(m_root, filter_event, this);
}

Result<std::unique_ptr<HotkeyService>> HotkeyService::start(Display* display, const Hotkey& hotkey,
                                                            std::function<void()> pressed)
{
    GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
    if (!gdk_display)
        return Error::from("the hotkey service needs GDK's X11 display");

    std::unique_ptr<HotkeyService> service(new HotkeyService(std::move(pressed)));
    service->m_grabber = TRY(HotkeyGrabber::create(display, {hotkey}));

    // The grabs report their keys to the root window.
    service->m_root = gdk_screen_get_root_window(gdk_display_get_default_screen(gdk_display));
    gdk_window_add_filter(service->m_root, filter_event, service.get());
    service->m_keymap = gdk_keymap_get_for_display(gdk_display);
    service->m_keys_changed =
        g_signal_connect(service->m_keymap, "keys-changed", G_CALLBACK(on_keys_changed), service.get());
    return service;
}

} // namespace vm::x11
