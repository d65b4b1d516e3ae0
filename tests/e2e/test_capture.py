"""Capture as a user triggers it: the hotkey and the tray freeze the monitor under the pointer."""

import os
import subprocess
import time
import unittest

import desktop
from common import EXECUTABLE, VellumarkTest, dimmed, known_screen, max_difference, put_on_screen, screen_size


def monitors():
    """[(x, y, w, h)] of the RandR monitors, as xrandr lists them."""
    out = desktop.run("xrandr", "--listactivemonitors").stdout.decode()
    found = []
    for line in out.splitlines()[1:]:
        geometry = line.split()[2]  # 1920/508x1080/286+0+0
        size, x, y = geometry.split("+")
        w, h = size.split("x")
        found.append((int(x), int(y), int(w.split("/")[0]), int(h.split("/")[0])))
    return found


class Capture(VellumarkTest):
    def setUp(self):
        width, height = screen_size()
        self.screen = put_on_screen(known_screen(width, height))
        super().setUp()

    def capture(self, trigger=lambda: desktop.key("ctrl+shift+s")):
        trigger()
        return self.app.wait_window("select")

    def cancel(self, window):
        """Esc once the selection window has the keyboard (the page focuses it after showing it)."""
        desktop.wait_until(lambda: desktop.active_window() == window, 10, "the selection window to take the keys")
        desktop.key("Escape")
        self.app.wait_no_window("select")

    def assertShowsFrozenMonitor(self, window, monitor):
        x, y, w, h = monitor
        self.assertEqual(desktop.geometry(window), monitor, "the selection window covers the monitor exactly")
        # Points away from the hint at the top: the frozen picture, dimmed by 35 % black.
        points = [(x + px, y + py) for px, py in
                  ((5, h // 3), (w // 2, h // 2), (w - 7, h - 3), (w // 4, h - 40), (w - 1, h // 2 + 1))]

        def mismatches():
            shot = desktop.screenshot()
            return [(p, shot.getpixel(p), dimmed(self.screen.getpixel(p))) for p in points
                    if max_difference(shot.getpixel(p), dimmed(self.screen.getpixel(p))) > 2]

        # The window maps once its picture has loaded; the paint follows within a frame or two.
        try:
            desktop.wait_until(lambda: not mismatches(), 10, "the frozen, dimmed picture on screen", interval=0.1)
        except desktop.Timeout:
            self.fail(f"pixels differ (point, shown, expected): {mismatches()}")

    def test_hotkey_freezes_the_monitor_and_escape_gives_it_back(self):
        monitor = monitors()[0]
        for _ in range(2):  # the next Ctrl+Shift+S captures again
            window = self.capture()
            self.assertShowsFrozenMonitor(window, monitor)
            state = desktop.window_property(window, "_NET_WM_STATE")
            self.assertIn("_NET_WM_STATE_ABOVE", state)
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
            self.assertEqual(desktop.active_window(), window, "the selection window has the keyboard")
            desktop.key("Escape")
            self.app.wait_no_window("select")
            self.assertAlive()

    def test_held_or_repeated_presses_give_one_selection_window(self):
        desktop.xdotool("keydown", "ctrl+shift+s")
        time.sleep(1.2)  # auto-repeat starts after about 660 ms
        desktop.xdotool("keyup", "ctrl+shift+s")
        window = self.app.wait_window("select")
        desktop.key("ctrl+shift+s")
        desktop.key("ctrl+shift+s")
        time.sleep(0.5)
        self.assertEqual(len(self.app.windows("select", visible_only=False)), 1)
        self.cancel(window)

    def test_fires_with_num_lock_and_caps_lock_on(self):
        for lock in ("Num_Lock", "Caps_Lock"):
            desktop.key(lock)
            self.cancel(self.capture())
            desktop.key(lock)

    def test_tray_capture_and_quit_while_selecting(self):
        properties = self.tray.properties()
        self.assertEqual(properties["Id"], "org.vellumark.Vellumark")
        self.assertEqual(properties["Title"], "Vellumark")
        self.assertEqual(properties["ToolTip"][2], "Vellumark")
        menu = self.tray.menu()
        self.assertEqual([label for _, label, _ in menu], ["Capture", "Quit Vellumark"])
        self.assertEqual(menu[0][2].get("label"), "Capture\tCtrl+Shift+S")
        self.capture(lambda: self.tray.click("Capture"))
        self.tray.click("Quit Vellumark")
        self.assertEqual(self.app.wait_exit(), 0)

    def test_a_second_copy_cannot_start_and_the_first_keeps_working(self):
        second = subprocess.run([EXECUTABLE], capture_output=True, text=True, timeout=30,
                                env=dict(os.environ, HOME=self.app.home))
        self.assertEqual(second.returncode, 101)
        already, fatal = second.stderr.strip().splitlines()
        self.assertEqual(already, "Vellumark is already running; `vellumark --capture` starts a capture in it")
        self.assertTrue(fatal.startswith("error while building vellumark: "), second.stderr)
        self.assertIn("HotKey already registered: ", fatal)
        self.assertEqual(len(self.tray.items()), 1, "the second copy showed no tray icon")
        self.cancel(self.capture())


class CaptureOnTheMonitorUnderThePointer(Capture):
    """Runs on a desktop of two monitors (Xorg, dummy driver)."""

    def test_second_monitor(self):
        shown = monitors()
        self.assertGreaterEqual(len(shown), 2, "this test needs two monitors")
        second = max(shown, key=lambda m: m[0])
        desktop.xdotool("mousemove", second[0] + second[2] // 2, second[1] + second[3] // 2)
        window = self.capture()
        self.assertShowsFrozenMonitor(window, second)
        self.cancel(window)


class CaptureAtScale2(Capture):
    """Runs with GDK_SCALE=2 on a 3840 x 2160 screen: the picture keeps every physical pixel."""

    def test_window_and_picture_are_physical_pixels(self):
        self.assertEqual(screen_size(), (3840, 2160))
        window = self.capture()
        # Pixel-exact against the known screen at full resolution: a picture shown at half
        # its size, or a viewport of the wrong size, would not match.
        self.assertShowsFrozenMonitor(window, (0, 0, 3840, 2160))
        self.cancel(window)


if __name__ == "__main__":
    unittest.main()
