"""The whole road on a wlroots desktop (headless sway), driven with real protocol input:
the compositor's key binding runs `vellumark --capture`, the output under the pointer
freezes dimmed, a drag with the virtual pointer opens the card, Enter copies and saves, and
the picture pastes (also after the card has closed).

Runs inside tests/with-wayland.sh with the tests' background; WAYLAND_POINTER names the
tests' pointer tool, VELLUMARK the program.
"""

import glob
import io
import json
import os
import subprocess
import sys
import time
import unittest

from PIL import Image, ImageChops

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import desktop  # noqa: E402
from desktop import Timeout, wait_until  # noqa: E402

EXECUTABLE = os.environ["VELLUMARK"]
POINTER = os.environ["WAYLAND_POINTER"]


def sway_outputs():
    """name -> ((x, y, width, height) in the layout's logical pixels, scale), from sway."""
    found = json.loads(desktop.run("swaymsg", "-r", "-t", "get_outputs").stdout)
    return {o["name"]: ((o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"]), int(o["scale"]))
            for o in found if o.get("active")}


OUTPUTS = sway_outputs()


def dimmed(rgb):
    # The selection page's rgba(0, 0, 0, .35) as 8-bit compositing applies it.
    return tuple((c * 166 + 127) // 255 for c in rgb)


def differs(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def shot(output):
    return Image.open(io.BytesIO(desktop.run("grim", "-t", "png", "-o", output, "-").stdout)).convert("RGB")


class Pointer:
    def __init__(self):
        self.process = subprocess.Popen([POINTER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def do(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        assert answer == "ok", f"the pointer tool answered {answer!r} to {line!r}"

    def drag(self, x0, y0, x1, y1):
        self.do(f"move {x0} {y0}")
        self.do("press")
        self.do(f"glide {x1} {y1} 8")
        self.do("release")

    def close(self):
        self.process.stdin.close()
        self.process.wait(5)


def key(*keys):
    """Presses keys the way a keyboard does, through the compositor (wtype)."""
    args = []
    for k in keys:
        *modifiers, last = k.split("+")
        for m in modifiers:
            args += ["-M", m]
        args += ["-k", last]
        for m in reversed(modifiers):
            args += ["-m", m]
    desktop.run("wtype", *args)


class Road(unittest.TestCase):
    def setUp(self):
        self.tray = desktop.TrayHost()
        self.addCleanup(self.tray.stop)
        # The one line a sway user adds to bind the capture.
        desktop.run("swaymsg", f"bindsym Ctrl+Shift+s exec {EXECUTABLE} --capture")
        self.app = desktop.Vellumark(EXECUTABLE)
        self.addCleanup(self.app.stop)
        self.tray.item()  # up: its tray item is registered
        self.pointer = Pointer()
        self.addCleanup(self.pointer.close)

    def saved(self):
        return glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "Vellumark-*.png"))

    def freeze(self, output):
        """Puts the pointer on `output`, presses the binding and waits until the output shows
        its own picture dimmed; returns the live picture."""
        (x, y, w, h), _ = OUTPUTS[output]
        self.pointer.do(f"move {x + w // 2} {y + h // 2}")
        live = shot(output)
        points = [(px, py) for px in range(7, live.width, live.width // 9) for py in range(5, live.height, live.height // 7)]
        key("ctrl+shift+s")
        try:
            wait_until(lambda: all(differs(shot(output).getpixel(p), dimmed(live.getpixel(p))) <= 2 for p in points),
                       15, f"{output} frozen and dimmed", interval=0.05)
        except Timeout:
            self.fail(f"{output} did not freeze; vellumark's errors: {self.app.stderr()}")
        return live

    def assertGivenBack(self, output, live):
        wait_until(lambda: ImageChops.difference(shot(output), live).getbbox() is None, 15,
                   f"{output} as it was before the capture", interval=0.1)

    def test_the_road_on_each_output(self):
        # A rectangle in logical pixels of each output.
        cases = [("HEADLESS-1", (100, 60, 500, 300)), ("HEADLESS-2", (40, 30, 400, 260))]
        cases = [case for case in cases if case[0] in OUTPUTS]
        for output, (left, top, right, bottom) in cases:
            with self.subTest(output=output):
                for old in self.saved():
                    os.unlink(old)
                (x, y, _, _), scale = OUTPUTS[output]
                live = self.freeze(output)
                self.pointer.drag(x + left, y + top, x + right, y + bottom)
                # Enter on the card: the picture is saved and put on the clipboard.
                time.sleep(0.3)
                key("Return")
                saved = wait_until(self.saved, 15, "the saved picture")
                picture = Image.open(saved[0]).convert("RGB")
                crop = live.crop((left * scale, top * scale, right * scale, bottom * scale))
                self.assertEqual(picture.size, crop.size, "the picture is the selection at the output's pixels")
                self.assertIsNone(ImageChops.difference(picture, crop).getbbox(), "the picture is the screen as it was")
                types = desktop.run("wl-paste", "--list-types").stdout.decode().split()
                self.assertEqual(sorted(types), ["image/bmp", "image/png"])
                pasted = Image.open(io.BytesIO(desktop.run("wl-paste", "-t", "image/png").stdout)).convert("RGB")
                self.assertEqual(pasted.tobytes(), picture.tobytes(), "the pasted picture is the saved one")
                bmp = Image.open(io.BytesIO(desktop.run("wl-paste", "-t", "image/bmp").stdout)).convert("RGB")
                self.assertEqual(bmp.tobytes(), picture.tobytes(), "the BMP is the same picture")
                self.assertGivenBack(output, live)

    def test_escape_gives_the_output_back_and_the_next_capture_works(self):
        live = self.freeze("HEADLESS-1")
        time.sleep(0.5)  # the page has taken over by now
        key("Escape")
        self.assertGivenBack("HEADLESS-1", live)
        # At once, on the freeze itself, before the page can have taken over.
        live = self.freeze("HEADLESS-1")
        key("Escape")
        self.assertGivenBack("HEADLESS-1", live)
        self.assertTrue(self.app.alive(), self.app.stderr())

    def test_a_drag_before_the_page_is_ready_is_kept(self):
        left, top, right, bottom = 300, 200, 700, 500
        live = self.freeze("HEADLESS-1")
        self.pointer.drag(left, top, right, bottom)
        time.sleep(0.3)
        key("Return")
        saved = wait_until(self.saved, 15, "the saved picture")
        picture = Image.open(saved[0]).convert("RGB")
        self.assertIsNone(ImageChops.difference(picture, live.crop((left, top, right, bottom))).getbbox())

    def test_the_picture_still_pastes_after_the_card_has_closed(self):
        self.freeze("HEADLESS-1")
        self.pointer.drag(10, 10, 210, 110)
        time.sleep(0.3)
        key("Return")
        saved = wait_until(self.saved, 15, "the saved picture")
        # Long after the card: the window process may have ended by now.
        time.sleep(3)
        pasted = Image.open(io.BytesIO(desktop.run("wl-paste", "-t", "image/png").stdout)).convert("RGB")
        self.assertEqual(pasted.tobytes(), Image.open(saved[0]).convert("RGB").tobytes())


if __name__ == "__main__":
    unittest.main()
