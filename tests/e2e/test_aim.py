"""Aiming on the frozen screen with the keys: the arrow keys move the real pointer by a
pixel, and Space over a window opens a card with that window's pixels, its frame included,
as the screen showed them at the key."""

import glob
import os
import subprocess
import unittest

from PIL import Image

import desktop
from common import VellumarkTest, known_screen, put_on_screen, screen_size
from soak import wait_crop_on_card

STAND_INS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_windows.py")


def overlap(*rects):
    left = max(r[0] for r in rects)
    top = max(r[1] for r in rects)
    right = min(r[0] + r[2] for r in rects)
    bottom = min(r[1] + r[3] for r in rects)
    return left, top, right - left, bottom - top


class WholeWindow(VellumarkTest):
    def setUp(self):
        self.width, self.height = screen_size()
        put_on_screen(known_screen(self.width, self.height))
        self.helpers = []
        super().setUp()
        self.addCleanup(self.close_windows)

    def show_windows(self, places, moves):
        """The patterned windows, each where it asked to be or moved to `moves[i]`; the last on
        top. Their frames on the root window."""
        helper = subprocess.Popen(["/usr/bin/python3", STAND_INS, "patterned", *(",".join(map(str, p)) for p in places)])
        self.helpers.append(helper)
        ids = [int(desktop.xdotool("search", "--sync", "--onlyvisible", "--name", f"^vm-window-{n}$").split()[0])
               for n in range(1, len(places) + 1)]
        for wid, move in zip(ids, moves):
            if move:
                desktop.xdotool("windowmove", "--sync", wid, *move)
        desktop.xdotool("windowactivate", "--sync", ids[-1])
        return [desktop.frame(wid) for wid in ids]

    def close_windows(self):
        while self.helpers:
            helper = self.helpers.pop()
            helper.terminate()
            helper.wait(10)
        desktop.wait_until(lambda: not desktop.xdotool("search", "--onlyvisible", "--name", "^vm-window-", check=False),
                           10, "the patterned windows to go")

    def take_whole(self, point):
        """Ctrl+Shift+S with the pointer at `point`, Space, and Enter on the card: the saved picture."""
        desktop.xdotool("mousemove", *point)
        screen = desktop.settled_screen()
        before = set(glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "*.png")))
        desktop.key("ctrl+shift+s")
        self.app.wait_window("select")
        desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
        desktop.key("space")
        card = self.app.wait_window("card")
        self.app.wait_no_window("select")
        return screen, card, before

    def test_space_takes_the_window_under_the_pointer_whole(self):
        cases = [
            # name, where the windows ask to be, where they are moved after, the one taken
            ("one window", [(300, 200, 500, 300)], [None], 0),
            ("the upper of two that overlap", [(300, 200, 500, 300), (600, 350, 500, 300)], [None, None], 1),
            ("partly off the monitor", [(900, 500, 600, 300)], [(self.width - 250, 500)], 0),
        ]
        screen_rect = (0, 0, self.width, self.height)
        for name, places, moves, taken in cases:
            with self.subTest(name):
                self.close_windows()
                frames = self.show_windows(places, moves)
                expected = overlap(frames[taken], screen_rect)
                if name.startswith("partly"):
                    self.assertLess(expected[2], frames[taken][2], "the window reaches past the monitor")
                x, y, w, h = overlap(screen_rect, *frames)
                screen, card, before = self.take_whole((x + w // 2, y + h // 2))

                wait_crop_on_card(card, screen, expected)
                desktop.wait_until(lambda: desktop.active_window() == card, 10, "the card to take the keys")
                desktop.key("Return")
                self.app.wait_no_window("card")
                saved = desktop.wait_until(
                    lambda: set(glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "*.png"))) - before,
                    10, "the saved picture")
                picture = Image.open(saved.pop()).convert("RGB")
                ex, ey, ew, eh = expected
                self.assertEqual(picture.size, (ew, eh))
                wanted = screen.crop((ex, ey, ex + ew, ey + eh))
                self.assertEqual(picture.tobytes(), wanted.tobytes(), "the card holds the window's pixels")
        self.assertAlive()


def pointer():
    out = desktop.xdotool("getmouselocation", "--shell")
    values = dict(line.split("=") for line in out.splitlines())
    return int(values["X"]), int(values["Y"])


class ArrowKeys(VellumarkTest):
    def setUp(self):
        put_on_screen(known_screen(*screen_size()))
        super().setUp()

    def test_arrow_keys_move_the_pointer_and_a_held_drag_follows(self):
        desktop.xdotool("mousemove", 500, 400)
        desktop.key("ctrl+shift+s")
        self.app.wait_window("select")
        desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
        for keys, expected in ((["Right"], (501, 400)), (["shift+Down"], (501, 410)),
                               (["Left", "Left", "shift+Up"], (499, 400))):
            for name in keys:
                desktop.key(name)
            desktop.wait_until(lambda: pointer() == expected, 10, f"the pointer at {expected}")

        # A drag held with the mouse goes on from where the keys put the pointer.
        before = set(glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "*.png")))
        desktop.xdotool("mousedown", 1)
        desktop.xdotool("mousemove", 700, 600)
        # Without --clearmodifiers, which would let go of the held button too.
        desktop.xdotool("key", "Right")
        desktop.xdotool("key", "shift+Down")
        desktop.wait_until(lambda: pointer() == (701, 610), 10, "the pointer at (701, 610)")
        desktop.xdotool("mouseup", 1)
        card = self.app.wait_window("card")
        desktop.wait_until(lambda: desktop.active_window() == card, 10, "the card to take the keys")
        wait_crop_on_card(card, desktop.screenshot(), (499, 400, 202, 210))
        desktop.key("Return")
        saved = desktop.wait_until(
            lambda: set(glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "*.png"))) - before,
            10, "the saved picture")
        self.assertEqual(Image.open(saved.pop()).size, (202, 210))


if __name__ == "__main__":
    unittest.main()
