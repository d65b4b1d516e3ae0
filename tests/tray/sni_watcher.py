#!/usr/bin/python3
"""A StatusNotifierWatcher for tests, standing in for a desktop's tray.

    sni_watcher.py ITEMS_FILE [--no-host]

Owns org.kde.StatusNotifierWatcher on the session bus. ITEMS_FILE is written once the
name is owned (empty) and rewritten whenever an item registers or its bus name goes
away: one "BUSNAME/PATH" line per registered item, where BUSNAME is the name the item
registered (or the caller's unique name when it registered an object path).

With --no-host no StatusNotifierHost is registered at first, as when a watcher runs
before its panel; a host may then register through RegisterStatusNotifierHost.
SIGTERM ends it.
"""

import os
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


class Watcher:
    def __init__(self, items_file, host):
        self.items_file = items_file
        self.host = host
        self.items = {}  # "BUSNAME/PATH" -> name watch id
        self.connection = None
        self.loop = GLib.MainLoop()

    def write_items(self):
        temporary = self.items_file + ".part"
        with open(temporary, "w") as out:
            out.writelines(item + "\n" for item in self.items)
        os.replace(temporary, self.items_file)

    def emit(self, signal_name, parameters=None):
        self.connection.emit_signal(None, PATH, INTERFACE, signal_name, parameters)

    def properties_changed(self, name, value):
        changed = GLib.Variant("(sa{sv}as)", (INTERFACE, {name: value}, []))
        self.connection.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged", changed)

    def register_item(self, sender, service):
        if service.startswith("/"):
            bus_name, path = sender, service
        else:
            bus_name, path = service, "/StatusNotifierItem"
        item = bus_name + path
        if item in self.items:
            return
        self.items[item] = Gio.bus_watch_name_on_connection(
            self.connection, bus_name, Gio.BusNameWatcherFlags.NONE, None,
            lambda _connection, _name: self.unregister_item(item))
        self.write_items()
        self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        self.properties_changed("RegisteredStatusNotifierItems", GLib.Variant("as", list(self.items)))

    def unregister_item(self, item):
        watch = self.items.pop(item, None)
        if watch is None:
            return
        Gio.bus_unwatch_name(watch)
        self.write_items()
        self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))
        self.properties_changed("RegisteredStatusNotifierItems", GLib.Variant("as", list(self.items)))

    def on_method_call(self, _connection, sender, _path, _interface, method, parameters, invocation):
        (service,) = parameters.unpack()
        if method == "RegisterStatusNotifierItem":
            self.register_item(sender, service)
        elif method == "RegisterStatusNotifierHost" and not self.host:
            self.host = True
            self.emit("StatusNotifierHostRegistered")
            self.properties_changed("IsStatusNotifierHostRegistered", GLib.Variant("b", True))
        invocation.return_value(None)

    def on_get_property(self, _connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_bus(self, connection, _name):
        self.connection = connection
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        connection.register_object(PATH, node.interfaces[0], self.on_method_call, self.on_get_property, None)

    def on_name_acquired(self, _connection, _name):
        self.write_items()

    def on_name_lost(self, _connection, _name):
        print("sni_watcher: org.kde.StatusNotifierWatcher is taken", file=sys.stderr)
        self.loop.quit()

    def run(self):
        Gio.bus_own_name(Gio.BusType.SESSION, INTERFACE, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                         self.on_bus, self.on_name_acquired, self.on_name_lost)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, self.quit)
        self.loop.run()

    def quit(self):
        self.loop.quit()
        return GLib.SOURCE_REMOVE


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-") or any(a not in ("--no-host",) for a in args[1:]):
        print(__doc__, file=sys.stderr)
        return 2
    Watcher(args[0], host="--no-host" not in args[1:]).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
