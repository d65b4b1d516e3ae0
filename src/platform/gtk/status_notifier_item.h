#pragma once

// The tray icon as a StatusNotifierItem on the session bus: the item's object, its bus
// name org.kde.StatusNotifierItem-PID-N, and its registration with whichever
// org.kde.StatusNotifierWatcher runs, renewed whenever a watcher appears.

#include "base/result.h"
#include "gobject/gobject_ptr.h"

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <memory>
#include <span>
#include <string>

namespace vm::gtk {

struct ItemDescription {
    std::string id;
    std::string title; // also the tooltip's title
    unsigned icon_width = 0;
    unsigned icon_height = 0;
    std::span<const uint8_t> icon_rgba; // straight alpha; copied
    std::string menu_path;              // the dbusmenu object on the same connection
};

struct ItemEvents {
    // Whether a StatusNotifier host shows the item: registered with a watcher that has a
    // host. First called once that is known, then on every change.
    std::function<void(bool shown)> on_shown;
    // A host that does not draw the menu itself asks for it at a point of the desktop
    // (ContextMenu, Activate or SecondaryActivate).
    std::function<void(int x, int y)> on_menu_requested;
};

class StatusNotifierItem {
  public:
    static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection*, const ItemDescription&,
                                                              ItemEvents);
    ~StatusNotifierItem();

    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  private:
    enum class Presence { Unknown, Shown, Hidden };

    StatusNotifierItem(GDBusConnection*, const ItemDescription&, ItemEvents);

    void try_register();
    void query_host();
    void forget_watcher();
    void report(Presence);

    static void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
                               const char* method, GVariant* parameters, GDBusMethodInvocation*,
                               gpointer self) noexcept;
    static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                     const char* interface, const char* property, GError**,
                                     gpointer self) noexcept;
    static void on_name_acquired(GDBusConnection*, const char* name, gpointer self) noexcept;
    static void on_name_lost(GDBusConnection*, const char* name, gpointer self) noexcept;
    static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                    gpointer self) noexcept;
    static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self) noexcept;
    static void on_watcher_signal(GDBusConnection*, const char* sender, const char* path,
                                  const char* interface, const char* signal, GVariant* parameters,
                                  gpointer self) noexcept;
    static void on_registered(GObject* connection, GAsyncResult*, gpointer self) noexcept;
    static void on_host_answer(GObject* connection, GAsyncResult*, gpointer self) noexcept;

    GObjectPtr<GDBusConnection> m_connection;
    std::string m_id;
    std::string m_title;
    std::string m_menu_path;
    GVariant* m_icon_pixmap = nullptr; // a(iiay), a reference of our own
    std::string m_bus_name;
    ItemEvents m_events;

    GDBusNodeInfo* m_node = nullptr;
    unsigned m_object_id = 0;
    unsigned m_name_owner_id = 0;
    unsigned m_watcher_watch_id = 0;
    unsigned m_watcher_signal_id = 0;
    // Cancelled, and replaced, whenever the watcher that the pending calls went to is gone.
    GObjectPtr<GCancellable> m_cancellable;

    bool m_name_acquired = false;
    std::string m_watcher; // the watcher's unique bus name, or empty
    bool m_registering = false;
    bool m_registered = false;
    Presence m_presence = Presence::Unknown;
};

} // namespace vm::gtk
