"""What a Linux user expects around the captures: a capture asked for from the command
line, another key than Ctrl+Shift+S (or none) where the desktop keeps that one, and a clear
stop where there is no X11 display."""

import os
import subprocess
import unittest

import desktop
import xgrab
from common import EXECUTABLE, VellumarkTest


class CommandLineCapture(VellumarkTest):
    def test_capture_option_asks_the_running_instance(self):
        asked = subprocess.run([EXECUTABLE, "--capture"], capture_output=True, text=True, timeout=30)
        self.assertEqual((asked.returncode, asked.stderr), (0, ""))
        window = self.app.wait_window("select")
        # The asking process registered nothing: still one tray item.
        self.assertEqual(len(self.tray.items()), 1)
        desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
        desktop.key("Escape")
        self.app.wait_no_window("select")


class WithoutARunningInstance(unittest.TestCase):
    def test_capture_option_says_nothing_runs(self):
        asked = subprocess.run([EXECUTABLE, "--capture"], capture_output=True, text=True, timeout=30)
        self.assertEqual(asked.returncode, 1)
        self.assertIn("not running", asked.stderr)
        self.assertEqual(len(asked.stderr.strip().splitlines()), 1)


class HotkeyOption(unittest.TestCase):
    """--hotkey with Ctrl+Shift+S held by another program, as on desktops that keep it."""

    def setUp(self):
        self.holder = xgrab.KeyGrab()
        self.addCleanup(self.holder.release)
        self.assertTrue(self.holder.held, "the test could not grab Ctrl+Shift+S itself")
        self.tray = desktop.TrayHost()
        self.addCleanup(self.tray.stop)

    def start(self, *args):
        app = desktop.Vellumark(EXECUTABLE, args=args)
        self.addCleanup(app.stop)
        self.tray.item()
        return app

    def cancel_and_quit(self, app):
        """Esc on the selection window that a capture opened, then Quit."""
        window = app.wait_window("select")
        desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
        desktop.key("Escape")
        app.wait_no_window("select")
        self.tray.click("Quit Vellumark")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.stderr(), "")

    def test_another_key_captures_and_the_menu_shows_it(self):
        app = self.start("--hotkey", "Super+Shift+S")
        self.assertEqual(self.tray.menu()[0][2]["label"], "Capture\tShift+Super+S")
        desktop.key("super+shift+s")
        self.cancel_and_quit(app)

    def test_none_grabs_nothing_and_the_desktop_binds_capture(self):
        app = self.start("--hotkey", "None")
        self.assertEqual(self.tray.menu()[0][2]["label"], "Capture")
        asked = subprocess.run([EXECUTABLE, "--capture"], capture_output=True, text=True, timeout=30)
        self.assertEqual((asked.returncode, asked.stderr), (0, ""))
        self.cancel_and_quit(app)

    def test_a_given_key_held_elsewhere_or_unreadable_is_fatal(self):
        other = xgrab.KeyGrab("p")
        self.addCleanup(other.release)
        self.assertTrue(other.held, "the test could not grab Ctrl+Shift+P itself")
        cases = (
            (["--hotkey", "ctrl+shift+p"], "error while building vellumark: ", "HotKey already registered: Ctrl+Shift+P"),
            (["--hotkey=shift+ctrl+P"], "error while building vellumark: ", "HotKey already registered: Ctrl+Shift+P"),
            (["--hotkey", "ctrl+hyper+s"], "valid hotkey: ", "unknown key `hyper` in hotkey `ctrl+hyper+s`"),
            (["--hotkey", ""], "valid hotkey: ", "empty hotkey"),
        )
        for args, start, contains in cases:
            with self.subTest(args=args):
                started = subprocess.run([EXECUTABLE, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(started.returncode, 101, started.stderr)
                lines = started.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(start), lines[0])
                self.assertIn(contains, lines[0])
        self.assertEqual(self.tray.items(), [], "a tray item was registered")
        missing = subprocess.run([EXECUTABLE, "--hotkey"], capture_output=True, text=True, timeout=30)
        self.assertEqual(missing.returncode, 2)
        self.assertIn("--hotkey needs keys", missing.stderr)


class KeyboardMapping(VellumarkTest):
    def setUp(self):
        super().setUp()
        self.addCleanup(desktop.run, "xmodmap", "-e", "keycode 39 = s S", "-e", "keycode 24 = q Q")

    def test_the_hotkey_follows_its_letter_to_another_key(self):
        # s and q swap keys, as a switch of layouts does; xdotool types s with the key that
        # gives it now. The program grabs that key once GDK reports the change, and nothing
        # tells the test when: it presses until the capture comes, for a bounded time.
        desktop.run("xmodmap", "-e", "keycode 39 = q Q", "-e", "keycode 24 = s S")

        def pressed_and_captured():
            desktop.key("ctrl+shift+s")
            try:
                return self.app.wait_window("select", timeout=1)
            except desktop.Timeout:
                return None
        window = desktop.wait_until(pressed_and_captured, 15, "a capture from the key that now gives s")
        desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
        desktop.key("Escape")
        self.app.wait_no_window("select")
        self.assertEqual(self.app.stderr(), "")


class WithoutADisplay(unittest.TestCase):
    def test_stops_with_one_line_and_101(self):
        # The line names the window system the session asked for.
        for env, named in (({"DISPLAY": ""}, "X11"), ({"DISPLAY": ":999"}, "X11"),
                           ({"DISPLAY": "", "WAYLAND_DISPLAY": "wayland-0", "XDG_SESSION_TYPE": "tty"}, "Wayland"),
                           ({"DISPLAY": ":999", "WAYLAND_DISPLAY": "wayland-0", "XDG_SESSION_TYPE": "x11"}, "X11")):
            started = subprocess.run([EXECUTABLE], capture_output=True, text=True, timeout=30,
                                     env=dict(os.environ, **env))
            self.assertEqual(started.returncode, 101, env)
            lines = started.stderr.strip().splitlines()
            self.assertEqual(len(lines), 1, started.stderr)
            self.assertIn(named, lines[0], env)


if __name__ == "__main__":
    unittest.main()
