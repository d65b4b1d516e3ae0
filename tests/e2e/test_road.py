"""The whole road of one capture, as a user walks it, with real input only:
Ctrl+Shift+S over a known screen, a drag, a pen stroke, an arrow, a box and a blur box
on the card, one stroke erased and one undone, Enter; then the picture pasted as another
program would and compared pixel by pixel with the known screen; then Capture and Esc
from the tray, and Quit.

The same road runs on one monitor, on the second of two monitors, and at GDK_SCALE=2."""

import glob
import io
import os
import unittest

from PIL import Image

import desktop
from common import VellumarkTest, known_screen, max_difference, put_on_screen, screen_size
from test_capture import monitors

INK = (0xFF, 0x3B, 0x5C)


class Road(VellumarkTest):
    scale = int(os.environ.get("GDK_SCALE", "1"))

    def setUp(self):
        self.screen = put_on_screen(known_screen(*screen_size()))
        super().setUp()

    def wait_pixel(self, point, expected, what, tolerance=2):
        desktop.wait_until(lambda: max_difference(desktop.screenshot().getpixel(point), expected) <= tolerance,
                           15, what, interval=0.1)

    def test_the_road(self):
        s = self.scale
        # The monitor under the pointer: the right-most one.
        mx, my, mw, mh = max(monitors(), key=lambda m: m[0])
        desktop.xdotool("mousemove", mx + mw // 2, my + mh // 2)

        # Freeze, and wait for the dimmed picture.
        desktop.key("ctrl+shift+s")
        self.app.wait_window("select")
        probe = (mx + mw // 2, my + mh // 2)
        self.wait_pixel(probe, tuple(round(c * 0.65) for c in self.screen.getpixel(probe)), "the frozen screen")

        # A selection of 800 x 400 page pixels.
        w, h = 800 * s, 400 * s
        x0, y0 = mx + 100 * s, my + 100 * s
        desktop.drag(x0, y0, x0 + w, y0 + h)
        card = self.app.wait_window("card")
        self.app.wait_no_window("select")
        left, top, card_w, card_h = desktop.geometry(card)
        self.assertEqual((card_w, card_h), ((800 + 20) * s, (400 + 72) * s))
        # The picture at 1:1 inside the 1 px border and the 10 px padding: at fit 1 the canvas
        # is 2 px wider than its stage and keeps to the stage's start.
        origin = (left + 11 * s, top + 11 * s)
        inside = 20 * s  # away from the rounded corner
        self.wait_pixel((origin[0] + inside, origin[1] + inside), self.screen.getpixel((x0 + inside, y0 + inside)),
                        "the crop on the card")
        desktop.wait_until(lambda: desktop.active_window() == card, 5, "the card to take the keys")

        def at(px, py):  # picture pixel -> screen point
            return origin[0] + px, origin[1] + py

        def stroke(tool_key, a, b):
            desktop.key(tool_key)
            desktop.drag(*at(*a), *at(*b))

        S = s  # picture pixels per page pixel on the card
        stroke("d", (50 * S, 50 * S), (250 * S, 50 * S))      # pen
        stroke("a", (50 * S, 150 * S), (250 * S, 150 * S))    # arrow
        stroke("b", (300 * S, 50 * S), (450 * S, 150 * S))    # box
        stroke("x", (500 * S, 50 * S), (700 * S, 250 * S))    # blur box
        stroke("d", (50 * S, 300 * S), (250 * S, 300 * S))    # pen, to be erased
        stroke("b", (300 * S, 250 * S), (450 * S, 350 * S))   # box, to be undone
        desktop.key("e")
        # The eraser hits a pen stroke near its recorded points; where the stroke began
        # is always one (moves in between may be coalesced by the engine).
        desktop.xdotool("mousemove", *at(52 * S, 302 * S))
        desktop.xdotool("click", 1)
        desktop.key("ctrl+z")
        # The erased stroke and the undone box gone from the card: both have been handled.
        for point in ((150, 300), (375, 250)):
            px, py = point[0] * S, point[1] * S
            self.wait_pixel(at(px, py), self.screen.getpixel((x0 + px, y0 + py)), f"the card clear at {point}")
        desktop.key("Return")
        self.app.wait_no_window("card")

        saved = glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "Vellumark-*.png"))
        self.assertEqual(len(saved), 1, saved)
        picture = Image.open(saved[0]).convert("RGB")
        self.assertEqual(picture.size, (w, h))
        pasted = Image.open(io.BytesIO(desktop.clipboard("image/png"))).convert("RGB")
        bitmap = Image.open(io.BytesIO(desktop.clipboard("image/bmp"))).convert("RGB")
        self.assertEqual(pasted.tobytes(), picture.tobytes(), "the pasted PNG is the saved picture")
        self.assertEqual(bitmap.tobytes(), picture.tobytes(), "the pasted bitmap is the saved picture")

        def screen_at(px, py):
            return self.screen.getpixel((x0 + px, y0 + py))

        # The remaining annotations, in ink.
        for point in ((150, 50), (100, 150), (200, 150), (375, 50), (300, 100), (450, 100), (375, 150)):
            px, py = point[0] * S, point[1] * S
            self.assertLessEqual(max_difference(picture.getpixel((px, py)), INK), 2, f"ink at {point}")
        # The arrow's head: two lines back from the tip at 0.5 rad either side.
        for sign in (-1, 1):
            px, py = round((250 - 8 * 0.8776) * S), round((150 + sign * 8 * 0.4794) * S)
            self.assertLessEqual(max_difference(picture.getpixel((px, py)), INK), 60, f"arrow head {sign}")
        # The blur box: hard-edged blocks of about 12 page pixels (a little less where the
        # width is no multiple of the cell), on one grid from the picture's corner.
        m = -(-w // (12 * S)) / w  # mosaic pixels per picture pixel, from the widths
        for k, j in ((45, 6), (52, 15)):
            xs = range(int(k / m) + 2, int((k + 1) / m) - 1)
            ys = range(int(j / m) + 2, int((j + 1) / m) - 1)
            block = {picture.getpixel((x, y)) for x in xs for y in ys}
            self.assertEqual(len(block), 1, f"one colour in mosaic block {(k, j)}")
        # Untouched: everything away from the strokes, the erased pen and the undone box.
        for point in ((10, 10), (790, 390), (460, 200), (150, 300), (375, 250), (300, 300), (375, 100), (150, 100)):
            px, py = point[0] * S, point[1] * S
            self.assertEqual(picture.getpixel((px, py)), screen_at(px, py), f"untouched at {point}")

        # Capture from the tray, Esc, then Quit.
        self.tray.click("Capture")
        window = self.app.wait_window("select")
        desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
        desktop.key("Escape")
        self.app.wait_no_window("select")
        self.assertAlive()
        self.tray.click("Quit Vellumark")
        self.assertEqual(self.app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
