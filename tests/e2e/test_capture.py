"""Capture as a user triggers it: the hotkey and the tray freeze the monitor under the pointer."""

import glob
import io
import os
import subprocess
import time
import unittest

from PIL import Image

import desktop
from soak import program_windows, wait_crop_on_card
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
        desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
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
            # Above every window and in no task bar: no window manager handles it at all.
            self.assertIn("Override Redirect State: yes", desktop.run("xwininfo", "-id", str(window)).stdout.decode())
            desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
            desktop.key("Escape")
            self.app.wait_no_window("select")
            self.assertAlive()

    def target(self):
        """The monitor the pointer is put on: the right-most one."""
        monitor = max(monitors(), key=lambda m: m[0])
        desktop.xdotool("mousemove", monitor[0] + monitor[2] // 2, monitor[1] + monitor[3] // 2)
        return monitor

    def test_the_screen_freezes_at_the_key_and_the_page_takes_over_unseen(self):
        x, y, w, h = self.target()
        # Away from the hint at the top, which the page adds when it takes over.
        points = [(x + 5, y + h // 3), (x + w // 2, y + h // 2), (x + w - 7, y + h - 3), (x + w // 4, y + h - 40)]
        expected = [dimmed(self.screen.getpixel(p)) for p in points]
        probe = desktop.PixelProbe()
        self.addCleanup(probe.close)

        def frozen():
            seen = probe.read(points)
            return seen if all(max_difference(a, b) <= 1 for a, b in zip(seen, expected)) else None

        desktop.key("ctrl+shift+s")
        early = desktop.wait_until(frozen, 10, "the frozen, dimmed screen", interval=0.002)
        self.assertTrue(desktop.freeze_frames(), "the freeze frame shows it, long before the page can")
        window = self.app.wait_window("select")
        desktop.wait_until(lambda: not desktop.freeze_frames(), 15, "the page to take over from the freeze frame")
        desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
        # The page has repainted what the freeze frame uncovered by now; either way the
        # screen must not have changed.
        time.sleep(0.3)
        for before, after in zip(early, probe.read(points)):
            self.assertLessEqual(max_difference(before, after), 1, "the screen changed at the hand-over")
        desktop.key("Escape")
        self.app.wait_no_window("select")

    def test_escape_on_the_freeze_frame_cancels_and_the_next_capture_works(self):
        self.target()
        desktop.key("ctrl+shift+s")
        desktop.wait_until(desktop.freeze_frames, 10, "the freeze frame")
        # The frame takes the keyboard as the hotkey's own key is let go; a hand needs far
        # longer than this from one key to the next, xdotool does not.
        time.sleep(0.1)
        desktop.key("Escape")
        desktop.wait_until(lambda: not desktop.freeze_frames() and not program_windows(self.app), 15,
                           "no freeze frame and no selection or card window")
        self.assertAlive()
        self.assertEqual(self.app.stderr(), "")
        self.cancel(self.capture())

    def test_a_drag_made_before_the_page_is_ready_opens_its_card(self):
        scale = int(os.environ.get("GDK_SCALE", "1"))
        x, y, w, h = self.target()
        desktop.key("ctrl+shift+s")
        desktop.wait_until(desktop.freeze_frames, 10, "the freeze frame")
        # 420 x 240 page pixels, pressed and released on the freeze frame.
        x0, y0 = x + 60 * scale, y + 80 * scale
        desktop.drag(x0, y0, x0 + 420 * scale, y0 + 240 * scale, steps=4)
        self.assertTrue(desktop.freeze_frames(), "the drag ended before the page took over")
        card = self.app.wait_window("card")
        self.app.wait_no_window("select")
        left, top, card_w, card_h = desktop.geometry(card)
        self.assertEqual((card_w, card_h), ((420 + 20) * scale, (240 + 72) * scale))
        self.assertFalse(desktop.freeze_frames())
        # The crop of that selection, at 1:1 inside the border and padding, once the page runs.
        inside = 20 * scale
        expected = self.screen.getpixel((x0 + inside, y0 + inside))
        desktop.wait_until(lambda: max_difference(desktop.screenshot().getpixel(
            (left + 11 * scale + inside, top + 11 * scale + inside)), expected) <= 2, 15, "the crop on the card",
            interval=0.1)
        desktop.wait_until(lambda: desktop.active_window() == card, 10, "the card to take the keys")
        desktop.key("Escape")
        self.app.wait_no_window("card")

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
        already = "Vellumark is already running; `vellumark --capture` starts a capture in it"
        cases = (
            # On the key that the first copy holds, which is said too.
            ([], "HotKey already registered: "),
            # With no key, or another one, there is nothing to fail on but the first copy itself.
            (["--hotkey", "none"], None),
            (["--hotkey", "Super+Shift+S"], None),
        )
        for args, fatal in cases:
            with self.subTest(args=args):
                second = subprocess.run([EXECUTABLE, *args], capture_output=True, text=True, timeout=30,
                                        env=dict(os.environ, HOME=self.app.home))
                self.assertEqual(second.returncode, 101, second.stderr)
                lines = second.stderr.strip().splitlines()
                self.assertEqual(lines[0], already)
                if fatal:
                    self.assertEqual(len(lines), 2, lines)
                    self.assertTrue(lines[1].startswith("error while building vellumark: "), lines)
                    self.assertIn(fatal, lines[1])
                else:
                    self.assertEqual(len(lines), 1, lines)
                self.assertEqual(len(self.tray.items()), 1, "the second copy showed a tray icon")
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

    def test_a_drag_past_the_monitors_edge_gives_what_the_rectangle_shows(self):
        # The pointer goes on past the frozen monitor's edge; the rectangle stops there, and
        # so does the picture, on the clipboard and in the file alike.
        self.assertEqual(sorted(monitors()), [(0, 0, 1920, 1080), (1920, 0, 1280, 1024)])
        folder = os.path.join(self.app.home, "Pictures", "Vellumark")
        cases = (
            ((1500, 300), (2400, 700), (1500, 300, 420, 400)),
            ((2300, 300), (1500, 700), (1920, 300, 380, 400)),
        )
        for start, end, (x, y, w, h) in cases:
            with self.subTest(start=start, end=end):
                before = set(glob.glob(os.path.join(folder, "*.png")))
                desktop.xdotool("mousemove", *start)
                window = self.capture()
                desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
                desktop.drag(*start, *end)
                card = self.app.wait_window("card")
                # Enter copies once the card's page shows the picture.
                wait_crop_on_card(card, self.screen, (x, y, w, h))
                desktop.wait_until(lambda: desktop.active_window() == card, 10, "the card to take the keys")
                desktop.key("Return")
                self.app.wait_no_window("card")
                [saved] = set(glob.glob(os.path.join(folder, "*.png"))) - before
                expected = self.screen.crop((x, y, x + w, y + h)).tobytes()
                pictures = {"the saved file": Image.open(saved),
                            "the pasted PNG": Image.open(io.BytesIO(desktop.clipboard("image/png"))),
                            "the pasted bitmap": Image.open(io.BytesIO(desktop.clipboard("image/bmp")))}
                for name, picture in pictures.items():
                    picture = picture.convert("RGBA")
                    self.assertEqual(picture.size, (w, h), name)
                    self.assertEqual(picture.getextrema()[3], (255, 255), f"{name} has transparent pixels")
                    self.assertEqual(picture.convert("RGB").tobytes(), expected, f"{name} is not the frozen screen")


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
