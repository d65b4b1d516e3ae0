"""Start-up as a user sees it: only a tray icon, and the program stays until Quit."""

import subprocess
import time
import unittest

import desktop
from common import EXECUTABLE, VellumarkTest


class CommandLine(unittest.TestCase):
    def test_version_and_help(self):
        version = subprocess.run([EXECUTABLE, "--version"], capture_output=True, text=True, timeout=10)
        self.assertEqual((version.returncode, version.stdout), (0, "Vellumark 0.1.0\n"))
        help_text = subprocess.run([EXECUTABLE, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(help_text.returncode, 0)
        self.assertIn("tray", help_text.stdout)
        self.assertIn("Ctrl+Shift+S", help_text.stdout)
        self.assertIn("--hotkey KEYS", help_text.stdout)


class Startup(VellumarkTest):
    def test_idles_in_the_tray_with_no_window_until_quit(self):
        time.sleep(1.0)  # long enough for a stray window or exit to show
        self.assertAlive()
        self.assertEqual(self.app.windows(), [], "no window shows at start")
        # Another program asking for the version meanwhile changes nothing.
        version = subprocess.run([EXECUTABLE, "--version"], capture_output=True, text=True, timeout=10)
        self.assertEqual(version.stdout, "Vellumark 0.1.0\n")
        self.assertAlive()
        self.tray.click("Quit Vellumark")
        self.assertEqual(self.app.wait_exit(), 0)
        self.assertEqual(self.app.stderr(), "")


if __name__ == "__main__":
    unittest.main()
