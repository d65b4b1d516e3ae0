"""Start-up faults: no X display and Ctrl+Shift+S held by another client each end the
program with one fatal line and exit code 101, and leave nothing behind: no tray item, no
window, no process, and the hotkey free for the next program. Without a session bus the
program says so in one line and runs with an XEmbed tray icon and the hotkey.

The test process makes itself a child subreaper, so that any process the program starts
and abandons (a session bus it launched, a web process) becomes the test's child and is
seen here."""

import ctypes
import os
import subprocess
import tempfile
import time
import unittest

import desktop
import soak
import xgrab
from common import EXECUTABLE

PR_SET_CHILD_SUBREAPER = 36


def start(env):
    """Starts vellumark in `env` (None removes a variable): the process and its stderr file."""
    environment = desktop.program_environment(tempfile.mkdtemp(prefix="vm-home-"), env)
    stderr = tempfile.TemporaryFile()
    process = subprocess.Popen([EXECUTABLE], env=environment, stdout=subprocess.DEVNULL, stderr=stderr,
                               stdin=subprocess.DEVNULL)
    return process, stderr


def start_failing(env, timeout=30):
    """Runs vellumark in `env` on the test's desktop: (exit code, stderr lines, pid)."""
    process, stderr = start(env)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError(f"vellumark still ran after {timeout} s with {env}")
    with stderr:
        stderr.seek(0)
        return process.returncode, stderr.read().decode(errors="replace").strip().splitlines(), process.pid


def start_trayer():
    """An XEmbed tray; it embeds the icon and maps it."""
    return subprocess.Popen(["trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                             "--heighttype", "pixel", "--height", "24", "--SetDockType", "true"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(process):
    process.terminate()
    process.wait(10)


def xembed_icons():
    found = desktop.xdotool("search", "--onlyvisible", "--classname", "^org.vellumark.Vellumark$", check=False)
    return found.split()


def popup_menus():
    menus = []
    for window in desktop.xdotool("search", "--onlyvisible", "--maxdepth", "1", "--name", "", check=False).split():
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in desktop.window_property(window, "_NET_WM_WINDOW_TYPE"):
            menus.append(desktop.geometry(window))
    return menus


def choose_in_xembed_menu(icon, item):
    """Clicks the icon and the first or last of the two menu items."""
    x, y, width, height = desktop.geometry(icon)
    desktop.xdotool("mousemove", x + width // 2, y + height // 2, "click", 1)
    menus = desktop.wait_until(popup_menus, 10, "the tray menu")
    mx, my, mw, mh = menus[0]
    desktop.xdotool("mousemove", mx + mw // 2, my + (mh // 4 if item == "first" else 3 * mh // 4), "click", 1)


class StartupFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise unittest.SkipTest("cannot become a child subreaper: " + os.strerror(ctypes.get_errno()))

    def setUp(self):
        self.tray = desktop.TrayHost()
        self.addCleanup(self.tray.stop)

    def own_children(self):
        return set(soak.descendants(os.getpid()))

    def assertFailsCleanly(self, env, first_line_start, contains, hotkey_holder=None):
        before = self.own_children()
        code, lines, pid = start_failing(env)
        self.assertEqual(code, 101, lines)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(first_line_start), lines[0])
        self.assertIn(contains, lines[0])

        def strays():
            found = []
            for stray in self.own_children() - before - {pid}:
                try:
                    # An abandoned process that has ended is reaped here; one that runs is a stray.
                    if os.waitpid(stray, os.WNOHANG) == (0, 0):
                        found.append((stray, soak.process_name(stray)))
                except ChildProcessError:
                    pass
            return found

        # A helper that puts itself in the background may still be forking as the program ends.
        time.sleep(0.5)
        self.assertEqual(strays(), [], "processes left behind")
        self.assertEqual(self.tray.items(), [], "a tray item was registered")
        self.assertEqual(desktop.xdotool("search", "--classname", "^vellumark$", check=False), "",
                         "a window is left")
        if hotkey_holder:
            hotkey_holder.release()
        self.assertTrue(xgrab.hotkey_is_free(), "Ctrl+Shift+S is still grabbed")
        return lines[0]

    def test_no_x_display(self):
        for display in ("", ":999"):
            self.assertFailsCleanly({"DISPLAY": display}, "error while building vellumark: ", "X11")

    def test_hotkey_held_by_another_client(self):
        holder = xgrab.KeyGrab()
        try:
            self.assertTrue(holder.held, "the test could not grab Ctrl+Shift+S itself")
            self.assertFailsCleanly({}, "error while building vellumark: ", "HotKey already registered: ",
                                    hotkey_holder=holder)
        finally:
            holder.release()

    def test_no_session_bus_leaves_an_xembed_icon_and_the_hotkey(self):
        # Without a bus there is no StatusNotifier tray and no `vellumark --capture`; the
        # program says so once and runs with an XEmbed tray icon and the hotkey.
        trayer = start_trayer()
        self.addCleanup(stop, trayer)
        empty_runtime = tempfile.mkdtemp(prefix="vm-runtime-")
        cases = (
            # A bus that is named but not there.
            {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(empty_runtime, "gone")},
            # No bus named and none at $XDG_RUNTIME_DIR/bus: the D-Bus libraries would launch
            # one of their own through dbus-launch, which would outlive the program.
            {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": empty_runtime},
            {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None},
        )
        for env in cases:
            with self.subTest(env=env):
                before = self.own_children()
                process, stderr = start(env)
                try:
                    icon = desktop.wait_until(xembed_icons, 15, "the XEmbed icon in trayer")
                    desktop.key("ctrl+shift+s")
                    window = desktop.wait_until(lambda: desktop.xdotool(
                        "search", "--onlyvisible", "--classname", "^vellumark$", check=False), 15,
                        "the selection window after the hotkey")
                    desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
                    desktop.key("Escape")
                    # A click while the selection still covers the screen would land on it.
                    desktop.wait_until(lambda: not desktop.xdotool(
                        "search", "--onlyvisible", "--classname", "^vellumark$", check=False), 15,
                        "the selection window to close after Esc")
                    choose_in_xembed_menu(icon[0], "last")
                    self.assertEqual(process.wait(15), 0)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                with stderr:
                    stderr.seek(0)
                    lines = stderr.read().decode(errors="replace").strip().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("no session bus: "), lines[0])
                self.assertIn("XEmbed", lines[0])
                if env["DBUS_SESSION_BUS_ADDRESS"] is None:
                    self.assertIn("DBUS_SESSION_BUS_ADDRESS is not set", lines[0])
                self.assertEqual(self.tray.items(), [], "a tray item was registered")
                time.sleep(0.5)  # a helper that puts itself in the background may still be forking
                strays = [(pid, soak.process_name(pid)) for pid in self.own_children() - before - {process.pid}
                          if os.waitpid(pid, os.WNOHANG) == (0, 0)]
                self.assertEqual(strays, [], "processes left behind")

    def test_bus_found_in_the_runtime_folder_without_an_address(self):
        # What a systemd login session offers: no address in the environment, the bus at
        # $XDG_RUNTIME_DIR/bus. The program finds it and starts.
        address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        if not address.startswith("unix:path="):
            self.skipTest(f"the test's bus has no socket path to link to ({address})")
        runtime = tempfile.mkdtemp(prefix="vm-runtime-")
        os.symlink(address[len("unix:path="):].split(",")[0], os.path.join(runtime, "bus"))
        environment = desktop.program_environment(tempfile.mkdtemp(prefix="vm-home-"),
                                                  {"XDG_RUNTIME_DIR": runtime, "DBUS_SESSION_BUS_ADDRESS": None})
        process = subprocess.Popen([EXECUTABLE], env=environment, stderr=subprocess.PIPE)
        try:
            self.tray.item()
            self.tray.click("Quit Vellumark")
            _, stderr = process.communicate(timeout=15)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual((process.returncode, stderr), (0, b""))


if __name__ == "__main__":
    unittest.main()
