"""The card as a user meets it: a drag on the frozen screen opens it, it takes the keys,
draws, and Enter puts the picture on the clipboard and into Pictures/Vellumark."""

import glob
import io
import os
import unittest

from PIL import Image

import desktop
from common import VellumarkTest, dimmed, known_screen, max_difference, put_on_screen, screen_size

INK = (0xFF, 0x3B, 0x5C)


def card_size(w, h):
    return min(max(w, 340), 900) + 20, min(h, 700) + 72


class Card(VellumarkTest):
    def setUp(self):
        self.screen = put_on_screen(known_screen(*screen_size()))
        super().setUp()

    def select(self, x0, y0, x1, y1):
        """Ctrl+Shift+S and a drag: the card window that opens."""
        old_cards = set(self.app.windows("card"))
        desktop.key("ctrl+shift+s")
        self.app.wait_window("select")
        # The frozen picture, dimmed, under the point where the drag starts: the page has
        # painted and takes the pointer.
        desktop.wait_until(lambda: max_difference(desktop.screenshot().getpixel((x0, y0)),
                                                  dimmed(self.screen.getpixel((x0, y0)))) <= 2,
                           15, "the frozen screen", interval=0.1)
        desktop.drag(x0, y0, x1, y1)
        card = desktop.wait_until(lambda: [w for w in self.app.windows("card") if w not in old_cards], 15,
                                  "a new card")[0]
        self.app.wait_no_window("select")
        # Ready once the crop shows inside the 10 px padding.
        left, top, _, _ = desktop.geometry(card)
        expected = self.screen.getpixel((min(x0, x1) + 5, min(y0, y1) + 5))
        desktop.wait_until(lambda: max_difference(desktop.screenshot().getpixel((left + 15, top + 15)), expected) <= 2,
                           10, "the crop on the card")
        return card

    def test_a_drag_opens_one_card_centred_on_top_and_focused(self):
        card = self.select(200, 150, 900, 450)
        width, height = card_size(700, 300)
        screen_w, screen_h = screen_size()  # openbox reserves no panel: the work area is the screen
        self.assertEqual(desktop.geometry(card),
                         ((screen_w - width) // 2, (screen_h - height) // 2, width, height))
        self.assertIn("_NET_WM_STATE_ABOVE", desktop.window_property(card, "_NET_WM_STATE"))
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", desktop.window_property(card, "_NET_WM_STATE"))
        self.assertIn('"Vellumark"', desktop.window_property(card, "WM_NAME"))
        desktop.wait_until(lambda: desktop.active_window() == card, 5, "the card to have the keyboard focus")

        # It cannot be resized: the window manager is told its smallest and largest size are one.
        hints = desktop.window_property(card, "WM_NORMAL_HINTS")
        self.assertIn(f"program specified minimum size: {width} by {height}", hints)
        self.assertIn(f"program specified maximum size: {width} by {height}", hints)
        # A double press on the grip does not maximise it.
        left, top, _, _ = desktop.geometry(card)
        grip = (left + int(width * 0.6), top + height - 36)
        desktop.xdotool("mousemove", *grip)
        desktop.xdotool("click", "--repeat", 2, "--delay", 80, 1)
        # A drag on the grip after it moves the window; once it has moved, the double press
        # has been handled before it, and the window kept its size.
        desktop.drag(*grip, grip[0] - 40, grip[1] - 30)
        desktop.wait_until(lambda: desktop.geometry(card)[:2] == (left - 40, top - 30), 10,
                           "the card to follow a drag on its grip")
        self.assertEqual(desktop.geometry(card)[2:], (width, height))
        self.assertNotIn("MAXIMIZED", desktop.window_property(card, "_NET_WM_STATE"))

        # A second capture and drag replaces the card.
        second = self.select(100, 100, 600, 300)
        desktop.wait_until(lambda: self.app.windows("card") == [second], 10, "only the new card")
        self.assertEqual(desktop.geometry(second)[2:], card_size(500, 200))

        desktop.wait_until(lambda: desktop.active_window() == second, 10, "the new card to take the keys")
        desktop.key("Escape")
        self.app.wait_no_window("card")
        self.assertAlive()

    def test_draw_then_enter_copies_and_saves_the_annotated_crop(self):
        x0, y0, x1, y1 = 300, 200, 1000, 500
        card = self.select(x0, y0, x1, y1)
        left, top, width, _ = desktop.geometry(card)
        # The crop shows at 1:1 with 10 px of padding: page x = left + 10 + picture x.
        desktop.drag(left + 10 + 100, top + 10 + 150, left + 10 + 400, top + 10 + 150)
        desktop.wait_until(lambda: max_difference(desktop.screenshot().getpixel((left + 10 + 250, top + 10 + 150)),
                                                  INK) <= 8, 10, "the pen line on the card")
        desktop.key("Return")
        self.app.wait_no_window("card")
        self.assertAlive()

        saved = glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "Vellumark-*.png"))
        self.assertEqual(len(saved), 1, saved)
        picture = Image.open(saved[0]).convert("RGBA")
        self.assertEqual(picture.size, (x1 - x0, y1 - y0))
        # Untouched pixels are the frozen screen's; the line is ink.
        for px, py in ((0, 0), (699, 299), (50, 50), (600, 250), (250, 100)):
            self.assertEqual(picture.getpixel((px, py))[:3], self.screen.getpixel((x0 + px, y0 + py)), (px, py))
        self.assertLessEqual(max_difference(picture.getpixel((250, 150))[:3], INK), 2)

        targets = desktop.clipboard_targets()
        self.assertIn("image/png", targets)
        self.assertIn("image/bmp", targets)
        pasted = Image.open(io.BytesIO(desktop.clipboard("image/png"))).convert("RGBA")
        self.assertEqual(list(pasted.getdata()), list(picture.getdata()))
        bitmap = Image.open(io.BytesIO(desktop.clipboard("image/bmp"))).convert("RGBA")
        self.assertEqual(list(bitmap.getdata()), list(picture.getdata()))


if __name__ == "__main__":
    unittest.main()
