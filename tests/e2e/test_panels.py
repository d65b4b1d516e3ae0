"""Vellumark on real desktop parts from Debian: lxqt-panel and xfce4-panel as tray hosts,
clicked with real input, and xfce4-clipman as the clipboard manager at Quit.

Each panel runs with a configuration of its own that holds only its tray, so the icon is
the only thing that appears on the panel when Vellumark starts."""

import ctypes
import ctypes.util
import io
import os
import subprocess
import tempfile
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from PIL import Image, ImageChops  # noqa: E402

import desktop  # noqa: E402
import soak  # noqa: E402
from common import EXECUTABLE, known_screen, put_on_screen, screen_size  # noqa: E402

LXQT_PANEL = """[General]
__userfile__=true
panels=panel1

[panel1]
plugins=tray
position=Top
panelSize=32
iconSize=22

[tray]
type=statusnotifier
"""

XFCE_PANEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def popup_menus():
    """(window, x, y, width, height) of every menu on the screen, whoever's."""
    menus = []
    for window in desktop.xdotool("search", "--onlyvisible", "--maxdepth", "1", "--name", "", check=False).split():
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in desktop.window_property(window, "_NET_WM_WINDOW_TYPE"):
            menus.append((int(window), *desktop.geometry(window)))
    return menus


def one_menu():
    menus = desktop.wait_until(popup_menus, 10, "a menu on the screen")
    assert len(menus) == 1, f"expected one menu on the screen, found {menus}"
    return menus[0]


def bus_call(name, path, interface, method, parameters):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    return bus.call_sync(name, path, interface, method, parameters, None, Gio.DBusCallFlags.NONE, 5000,
                         None).unpack()


def watcher_runs():
    return bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)))[0]


def registered_items():
    return bus_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                    "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")))[0]


def selection_owned(name):
    """Whether an X client owns the selection `name` (Xlib through ctypes)."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    owner = x.XGetSelectionOwner(display, x.XInternAtom(display, name.encode(), 0))
    x.XCloseDisplay(display)
    return owner != 0


class PanelTest(unittest.TestCase):
    """Starts the panel of `command` with its configuration, then Vellumark, and finds the
    icon on the panel as the place where the screen changed."""

    command = None
    clipman = False  # xfce4-clipman runs too; it comes first, as its icon shows on the panel

    def write_configuration(self, config_home):
        raise NotImplementedError

    def setUp(self):
        if self.clipman:
            clipman = subprocess.Popen(["xfce4-clipman"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: (clipman.terminate(), clipman.wait(10)))
            desktop.wait_until(lambda: selection_owned("CLIPBOARD_MANAGER"), 15,
                               "xfce4-clipman to manage the clipboard")
        home = tempfile.mkdtemp(prefix="vm-panel-")
        env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
               "XDG_DATA_HOME": os.path.join(home, "data")}
        for folder in env.values():
            os.makedirs(folder)
        self.write_configuration(env["XDG_CONFIG_HOME"])
        # Services that the bus starts for the panel (xfconfd) read the same configuration.
        desktop.run("dbus-update-activation-environment", *[f"{k}={v}" for k, v in env.items()])
        self.panel = subprocess.Popen([self.command], env=dict(os.environ, **env), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_panel)
        desktop.wait_until(lambda: desktop.xdotool("search", "--onlyvisible", "--classname", self.command,
                                                   check=False), 20, f"{self.command} on the screen")
        desktop.wait_until(watcher_runs, 20, f"{self.command}'s StatusNotifierWatcher")
        # The panel as it looks once it has settled, before the icon comes.
        self.before = desktop.settled_screen()

        self.app = desktop.Vellumark(EXECUTABLE)
        self.addCleanup(self.app.stop)
        desktop.wait_until(registered_items, 15, "Vellumark's item to register with the panel")
        self.icon = desktop.wait_until(self.icon_on_panel, 15, "the icon on the panel")

    def icon_on_panel(self):
        changed = ImageChops.difference(self.before, desktop.screenshot()).getbbox()
        if not changed:
            return None
        left, top, right, bottom = changed
        return (left + right) // 2, (top + bottom) // 2

    def stop_panel(self):
        self.panel.terminate()
        self.panel.wait(10)

    def click_icon(self, button):
        desktop.xdotool("mousemove", *self.icon, "click", button)

    def choose(self, menu, item):
        """Clicks the first or the last of the menu's two items."""
        _, x, y, width, height = menu
        desktop.xdotool("mousemove", x + width // 2, y + (height // 4 if item == "first" else 3 * height // 4),
                        "click", 1)

    def capture_and_cancel(self):
        window = self.app.wait_window("select")
        desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
        desktop.key("Escape")
        self.app.wait_no_window("select")


class LxqtPanel(PanelTest):
    command = "lxqt-panel"

    def write_configuration(self, config_home):
        os.makedirs(os.path.join(config_home, "lxqt"))
        with open(os.path.join(config_home, "lxqt", "panel.conf"), "w") as conf:
            conf.write(LXQT_PANEL)

    def test_a_left_click_opens_the_menu_at_the_pointer(self):
        # lxqt-panel sends Activate for a left click; the menu that opens is Vellumark's own.
        self.click_icon(1)
        menu = one_menu()
        self.assertEqual(desktop.window_pid(menu[0]), self.app.pid, "the menu is not Vellumark's")
        self.assertLessEqual(abs(menu[1] - self.icon[0]), 8, f"the menu at {menu[1:3]}, the pointer at {self.icon}")
        self.choose(menu, "first")
        self.capture_and_cancel()

        self.click_icon(1)
        self.choose(one_menu(), "last")
        self.assertEqual(self.app.wait_exit(), 0)


class XfcePanelTest(PanelTest):
    command = "xfce4-panel"

    def write_configuration(self, config_home):
        channels = os.path.join(config_home, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w") as channel:
            channel.write(XFCE_PANEL)

    def copy_a_picture(self):
        """The road from the hotkey to Enter on the card; the saved picture's file name."""
        screen = put_on_screen(known_screen(*screen_size()))
        soak.open_card(self.app, screen, (300, 300, 400, 260))
        desktop.key("Return")
        self.app.wait_no_window("card")
        return desktop.wait_until(lambda: os.listdir(os.path.join(self.app.home, "Pictures", "Vellumark")), 10,
                                  "the saved picture")

    def quit_from_the_panel(self):
        """Quit Vellumark from the panel's menu: (exit code, seconds from the click)."""
        self.click_icon(1)
        menu = one_menu()
        started = time.monotonic()
        self.choose(menu, "last")
        code = self.app.wait_exit(30)
        return code, time.monotonic() - started


class XfcePanel(XfcePanelTest):
    def test_the_panel_draws_the_menu(self):
        # xfce4-panel honours ItemIsMenu and draws the menu itself, from the dbusmenu.
        self.click_icon(1)
        menu = one_menu()
        self.assertNotEqual(desktop.window_pid(menu[0]), self.app.pid, "xfce4-panel left the menu to Vellumark")
        self.choose(menu, "first")
        self.capture_and_cancel()
        code, _ = self.quit_from_the_panel()
        self.assertEqual(code, 0)


class XfcePanelAndClipman(XfcePanelTest):
    """Quit's hand-over of the clipboard; the times are printed, not asserted."""

    clipman = True

    def test_quit_keeps_the_picture(self):
        saved = self.copy_a_picture()
        code, seconds = self.quit_from_the_panel()
        print(f"\nQuit with xfce4-clipman, the picture still Vellumark's: {seconds:.2f} s")
        self.assertEqual(code, 0)
        pasted = Image.open(io.BytesIO(desktop.clipboard("image/png"))).convert("RGBA")
        original = Image.open(os.path.join(self.app.home, "Pictures", "Vellumark", saved[0])).convert("RGBA")
        self.assertEqual((pasted.size, pasted.tobytes()), (original.size, original.tobytes()),
                         "the picture pasted after Quit is not the one copied")

    def test_quit_after_another_copy(self):
        self.copy_a_picture()
        desktop.run("sh", "-c", "echo other | xclip -selection clipboard >/dev/null 2>&1")
        desktop.wait_until(lambda: "image/png" not in desktop.clipboard_targets(), 10, "the other copy")
        code, seconds = self.quit_from_the_panel()
        print(f"\nQuit with xfce4-clipman after another copy: {seconds:.2f} s")
        self.assertEqual(code, 0)
        self.assertEqual(desktop.clipboard("UTF8_STRING"), b"other\n")


if __name__ == "__main__":
    unittest.main()
