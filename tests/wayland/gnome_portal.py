"""GNOME's screenshot portal as the tests and the benchmark use it, on the session bus: the
permission that GNOME keeps for programs that are not sandboxed, and one non-interactive
screenshot of the whole desktop."""

import time

from gi.repository import Gio, GLib

BUS = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(name, path, interface, method, parameters=None, reply=None, timeout=10000):
    return BUS.call_sync(name, path, interface, method, parameters, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, timeout, None)


def set_screenshot_permission(answer):
    """What the user answered GNOME's question whether programs may take screenshots."""
    call("org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
         "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
         GLib.Variant("(sbssas)", ("screenshot", True, "screenshot", "", [answer])))


def screenshot():
    """The path of the portal's picture of the whole desktop (the caller removes the file),
    and the milliseconds from the question to the answer that names it."""
    token = f"test{time.monotonic_ns()}"
    sender = BUS.get_unique_name()[1:].replace(".", "_")
    handle = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
    loop = GLib.MainLoop()
    answer = {}

    def on_response(_bus, _sender, _path, _interface, _signal, parameters):
        answer["code"], answer["results"] = parameters.unpack()
        answer["at"] = time.monotonic_ns()
        loop.quit()
    subscription = BUS.signal_subscribe("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request",
                                        "Response", handle, None, Gio.DBusSignalFlags.NONE, on_response)
    started = time.monotonic_ns()
    call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Screenshot",
         "Screenshot", GLib.Variant("(sa{sv})", ("", {"handle_token": GLib.Variant("s", token),
                                                      "interactive": GLib.Variant("b", False)})), "(o)")
    timeout = GLib.timeout_add(20000, loop.quit)
    loop.run()
    BUS.signal_unsubscribe(subscription)
    if "code" in answer:
        GLib.source_remove(timeout)
    if answer.get("code") != 0:
        raise RuntimeError(f"the portal's screenshot failed: {answer}")
    return GLib.filename_from_uri(answer["results"]["uri"])[0], (answer["at"] - started) / 1e6
