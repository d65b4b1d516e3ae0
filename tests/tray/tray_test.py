#!/usr/bin/python3
"""The tray as its hosts see it. Runs inside tests/with-display.sh: its own X server,
window manager and session bus.

    tray_test.py --probe TRAY_PROBE --source SOURCE_DIR SCENARIO

status_notifier: a StatusNotifier host's view over D-Bus (the item, its menu, clicks), a
    watcher that comes late, goes away, comes back without a host; an XEmbed tray beside it.
xembed: no watcher; an XEmbed tray (trayer) clicked with real input, and the screen as a
    capture chosen from the menu grabs it.
options: what the tray refuses to be created from.
"""

import argparse
import os
import queue
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from PIL import Image, ImageChops  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ITEM_ID = "org.vellumark.Vellumark"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(0.05)


def stays(what, predicate, duration=0.4):
    """For what must not happen: there is no event to wait for, so watch it for a while."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        check(predicate(), what)
        time.sleep(0.05)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


class Processes:
    def __init__(self):
        self.running = []

    def start(self, args, **options):
        process = subprocess.Popen(args, **options)
        self.running.append(process)
        return process

    def stop(self, process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise Failure(f"{process.args[0]} did not end on SIGTERM")
        self.running.remove(process)
        return process.returncode

    def stop_all(self):
        for process in reversed(self.running[:]):
            try:
                self.stop(process)
            except Failure:
                pass


class Probe:
    """tray_probe, with its output lines read as they come."""

    def __init__(self, processes, path, *args):
        self.processes = processes
        self.stderr = tempfile.TemporaryFile(mode="w+")
        env = dict(os.environ, G_DEBUG="fatal-criticals")
        self.process = processes.start([path, *args], stdout=subprocess.PIPE, stderr=self.stderr, text=True,
                                       env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def expect(self, line, timeout=10.0):
        try:
            got = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"tray_probe printed nothing in {timeout:g} s, expected {line!r}") from None
        check(got == line, f"tray_probe printed {got!r}, expected {line!r}")

    def silent(self):
        return self.lines.empty()

    def stop(self):
        """Ends the probe the way the application ends: the tray is destroyed first."""
        code = self.processes.stop(self.process)
        self.stderr.seek(0)
        errors = self.stderr.read()
        check(code == 0, f"tray_probe ended with {code}: {errors}")
        check("CRITICAL" not in errors and "WARNING" not in errors, f"tray_probe complained: {errors}")


# X11, as a tray and the user see it.

def viewable_icons():
    """The XEmbed icon while a tray shows it: only then is its window viewable."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", f"^{ITEM_ID}$"],
                           capture_output=True, text=True).stdout
    return found.split()


def geometry(window):
    values = {}
    for line in run("xdotool", "getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def popup_menus():
    """The geometry of every menu on the screen, whoever's."""
    menus = []
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ""],
                           capture_output=True, text=True).stdout
    for window in found.split():
        kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True)
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind.stdout:
            menus.append(geometry(window))
    return menus


def one_menu():
    menus = wait_until("the tray menu on the screen", popup_menus)
    check(len(menus) == 1, f"expected one menu on the screen, found {menus}")
    return menus[0]


def xdotool(*args):
    run("xdotool", *map(str, args))


def start_trayer(processes):
    """An XEmbed tray. Whether it has taken the tray shows in the icons it embeds."""
    return processes.start(["trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                            "--heighttype", "pixel", "--height", "24", "--SetDockType", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# D-Bus, as a StatusNotifier host sees it.

class Watcher:
    def __init__(self, processes, directory, *args):
        self.processes = processes
        self.items_file = os.path.join(directory, "items")
        if os.path.exists(self.items_file):
            os.remove(self.items_file)
        self.process = processes.start(["/usr/bin/python3", os.path.join(HERE, "sni_watcher.py"),
                                         self.items_file, *args])
        wait_until("the watcher to own its name", lambda: os.path.exists(self.items_file))

    def items(self):
        with open(self.items_file) as items:
            return items.read().split()

    def stop(self):
        check(self.processes.stop(self.process) == 0, "sni_watcher.py failed")


class Bus:
    def __init__(self):
        self.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(self, name, path, interface, method, parameters=None, reply=None):
        result = self.connection.call_sync(name, path, interface, method, parameters,
                                           GLib.VariantType(reply) if reply else None,
                                           Gio.DBusCallFlags.NONE, 5000, None)
        return result.unpack()


def expected_pixmap(source):
    """icons/32x32.png as the protocol's ARGB32 in network byte order."""
    rgba = Image.open(os.path.join(source, "icons", "32x32.png")).convert("RGBA").tobytes()
    argb = bytearray(len(rgba))
    argb[0::4], argb[1::4], argb[2::4], argb[3::4] = rgba[3::4], rgba[0::4], rgba[1::4], rgba[2::4]
    return bytes(argb)


def check_item(bus, name, path, source):
    (properties,) = bus.call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
    expected = {
        "Id": ITEM_ID,
        "Title": "Vellumark",
        "ToolTip": ("", [], "Vellumark", ""),
        "Status": "Active",
        "Category": "ApplicationStatus",
        "ItemIsMenu": True,
        "Menu": "/MenuBar",
        "IconName": "",
    }
    for key, value in expected.items():
        check(properties.get(key) == value, f"{key} is {properties.get(key)!r}, expected {value!r}")
    pixmaps = properties.get("IconPixmap")
    check(pixmaps and len(pixmaps) == 1, f"IconPixmap holds {len(pixmaps or [])} pictures, expected one")
    width, height, data = pixmaps[0]
    check((width, height) == (32, 32), f"IconPixmap is {width} x {height}")
    check(bytes(data) == expected_pixmap(source), "IconPixmap is not icons/32x32.png as ARGB32 in network order")


def menu_layout(bus, name):
    """The menu's items below its root, as (id, properties)."""
    _, (_, _, children) = bus.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return [(item_id, properties) for item_id, properties, _ in children]


def click(bus, name, item_id):
    bus.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))


def scenario_status_notifier(args, processes, directory):
    bus = Bus()
    start_trayer(processes)
    probe = Probe(processes, args.probe)

    # No watcher yet: the XEmbed tray shows the icon.
    wait_until("the XEmbed icon in trayer while no watcher runs", viewable_icons)

    # A watcher that starts after the item: the item registers, and leaves the XEmbed tray.
    watcher = Watcher(processes, directory)
    item = wait_until("the item to register with the late watcher", watcher.items)
    check(len(item) == 1, f"registered items: {item}")
    name, _, path = item[0].partition("/")
    path = "/" + path
    check(name.startswith(f"org.kde.StatusNotifierItem-{probe.process.pid}-"), f"the item's bus name is {name}")
    wait_until("the XEmbed icon to go while a host shows the item", lambda: not viewable_icons())

    check_item(bus, name, path, args.source)

    layout = menu_layout(bus, name)
    # The hint follows a tab in the label, where Qt hosts show it as the shortcut and GTK
    # hosts as written; a `shortcut` property would have GTK hosts print "Shift+Ctrl+S".
    check([p.get("label") for _, p in layout] == ["Capture\tCtrl+Shift+S", "Quit Vellumark"],
          f"menu labels: {[p.get('label') for _, p in layout]}")
    (capture_id, capture), (quit_id, quit_item) = layout
    check("shortcut" not in capture and "shortcut" not in quit_item, f"a shortcut property: {layout}")
    for _, properties in layout:
        check(properties.get("type", "standard") == "standard", f"a menu item of type {properties.get('type')}")
        check(properties.get("enabled", True) and properties.get("visible", True), f"a hidden item: {properties}")

    click(bus, name, capture_id)
    probe.expect("menu capture")
    click(bus, name, quit_id)
    probe.expect("menu quit")
    check(not popup_menus(), "a menu choice over D-Bus opened a menu of the item's own")

    # A host that does not draw the menu asks the item to show its own: with ContextMenu
    # for a right click, and with Activate (lxqt-panel) or SecondaryActivate for other
    # clicks, since the icon does nothing but open its menu.
    for method, point in (("ContextMenu", (300, 400)), ("Activate", (20, 30)), ("SecondaryActivate", (640, 500))):
        bus.call(name, path, "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", point))
        x, y, _, _ = one_menu()
        check(abs(x - point[0]) <= 8 and abs(y - point[1]) <= 8, f"{method}: the menu opened at {x},{y}, not at {point}")
        xdotool("key", "Escape")
        wait_until("Escape to close the menu", lambda: not popup_menus())

    # The watcher goes away: back to the XEmbed tray.
    watcher.stop()
    wait_until("the XEmbed icon to return when the watcher goes", viewable_icons)

    # A watcher without a host takes the item but shows nothing, so the XEmbed icon stays
    # until a host registers.
    watcher = Watcher(processes, directory, "--no-host")
    wait_until("the item to register again", watcher.items)
    stays("the XEmbed icon went away though the watcher has no host", viewable_icons)
    bus.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
             "RegisterStatusNotifierHost", GLib.Variant("(s)", ("org.kde.StatusNotifierHost-test",)))
    wait_until("the XEmbed icon to go once a host registers", lambda: not viewable_icons())

    check(probe.silent(), "the tray reported a menu choice nobody made")
    probe.stop()
    wait_until("the item to leave the watcher when the tray ends", lambda: not watcher.items())


def scenario_xembed(args, processes, directory):
    desktop = processes.start(["/usr/bin/python3", os.path.join(HERE, "desktop_window.py")],
                              stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([desktop.stdout], [], [], 20)
    check(ready and desktop.stdout.readline().strip() == "ready", "the desktop window did not start")
    start_trayer(processes)
    probe = Probe(processes, args.probe, "--grab-dir", directory)
    icon = wait_until("the XEmbed icon in trayer", viewable_icons)
    check(len(icon) == 1, f"{len(icon)} tray icons")
    ix, iy, iw, ih = geometry(icon[0])
    on_icon = (ix + iw // 2, iy + ih // 2)
    elsewhere = (900, 600)

    # Either button opens the menu on its release, at the pointer; a click elsewhere
    # closes it without a choice.
    for button in (1, 3):
        xdotool("mousemove", *on_icon, "mousedown", button)
        stays(f"button {button} opened the menu on its press", lambda: not popup_menus())
        xdotool("mouseup", button)
        x, y, _, _ = one_menu()
        check(abs(x - on_icon[0]) <= 8 and abs(y - on_icon[1]) <= 8,
              f"the menu opened at {x},{y}, away from the pointer at {on_icon}")
        xdotool("mousemove", *elsewhere, "click", 1)
        wait_until("a click elsewhere to close the menu", lambda: not popup_menus())

    # "Capture": by the time the choice arrives, the screen is as it was before the menu
    # opened, so a grab shows no trace of the menu.
    probe.process.send_signal(signal.SIGUSR1)
    probe.expect("baseline")
    xdotool("mousemove", *on_icon, "click", 3)
    x, y, width, height = one_menu()
    xdotool("mousemove", x + width // 2, y + height // 4, "click", 1)
    probe.expect("menu capture")
    area = (x, y, x + width, y + height)
    before = Image.open(os.path.join(directory, "baseline.png")).convert("RGB").crop(area)
    during = Image.open(os.path.join(directory, "capture.png")).convert("RGB").crop(area)
    check(ImageChops.difference(before, during).getbbox() is None,
          "the screen grabbed for the capture still shows the menu or its unpainted hole")

    xdotool("mousemove", *on_icon, "click", 1)
    x, y, width, height = one_menu()
    xdotool("mousemove", x + width // 2, y + 3 * height // 4, "click", 1)
    probe.expect("menu quit")

    check(probe.silent(), "the tray reported a menu choice nobody made")
    probe.stop()
    wait_until("the icon to leave the tray", lambda: not viewable_icons())


def scenario_options(args, processes, directory):
    cases = [
        (["--icon-bytes", "4095"], "the tray icon's picture is not 32 x 32 RGBA pixels"),
    ]
    for options, message in cases:
        result = subprocess.run([args.probe, *options], capture_output=True, text=True, timeout=20)
        check(result.returncode == 2 and result.stderr.strip() == f"error: {message}",
              f"{options}: exit {result.returncode}, {result.stderr.strip()!r}; expected 'error: {message}'")


SCENARIOS = {
    "status_notifier": scenario_status_notifier,
    "xembed": scenario_xembed,
    "options": scenario_options,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("scenario", choices=SCENARIOS)
    args = parser.parse_args()
    processes = Processes()
    with tempfile.TemporaryDirectory(prefix="vm-tray.") as directory:
        try:
            SCENARIOS[args.scenario](args, processes, directory)
        except Failure as failure:
            print(f"FAIL {args.scenario}: {failure}", file=sys.stderr)
            return 1
        finally:
            processes.stop_all()
    print(f"PASS {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
