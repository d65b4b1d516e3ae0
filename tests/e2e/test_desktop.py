"""What a Linux user expects around the captures: a capture asked for from the command
line, and a clear stop where there is no X11 display."""

import os
import subprocess
import unittest

import desktop
from common import EXECUTABLE, VellumarkTest


class CommandLineCapture(VellumarkTest):
    def test_capture_option_asks_the_running_instance(self):
        asked = subprocess.run([EXECUTABLE, "--capture"], capture_output=True, text=True, timeout=30)
        self.assertEqual((asked.returncode, asked.stderr), (0, ""))
        window = self.app.wait_window("select")
        # The asking process registered nothing: still one tray item.
        self.assertEqual(len(self.tray.items()), 1)
        desktop.wait_until(lambda: desktop.active_window() == window, 10, "the selection window to take the keys")
        desktop.key("Escape")
        self.app.wait_no_window("select")


class WithoutARunningInstance(unittest.TestCase):
    def test_capture_option_says_nothing_runs(self):
        asked = subprocess.run([EXECUTABLE, "--capture"], capture_output=True, text=True, timeout=30)
        self.assertEqual(asked.returncode, 1)
        self.assertIn("not running", asked.stderr)
        self.assertEqual(len(asked.stderr.strip().splitlines()), 1)


class WithoutX11(unittest.TestCase):
    def test_stops_with_one_line_and_101(self):
        for env in ({"DISPLAY": ""}, {"DISPLAY": "", "WAYLAND_DISPLAY": "wayland-0"}, {"DISPLAY": ":999"}):
            started = subprocess.run([EXECUTABLE], capture_output=True, text=True, timeout=30,
                                     env=dict(os.environ, **env))
            self.assertEqual(started.returncode, 101, env)
            lines = started.stderr.strip().splitlines()
            self.assertEqual(len(lines), 1, started.stderr)
            self.assertIn("X11", lines[0])


if __name__ == "__main__":
    unittest.main()
