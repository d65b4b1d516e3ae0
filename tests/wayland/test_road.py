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
TOOLBAR = 52  # the card's toolbar below the picture, in logical pixels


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
        # A keyboard that stays, as a session's own does: sway's seat has none otherwise, and
        # the key of each short-lived wtype would come with the keyboard itself, as one
        # already down when the surface gets the keyboard, not as a press.
        keyboard = subprocess.Popen(["wtype", "-s", "3600000", "-k", "F24"])
        self.addCleanup(keyboard.wait)
        self.addCleanup(keyboard.kill)
        self.tray = desktop.TrayHost()
        self.addCleanup(self.tray.stop)
        self.app = desktop.Vellumark(EXECUTABLE)
        self.addCleanup(self.app.stop)
        # The one line a sway user adds to bind the capture. sway runs outside the test's
        # D-Bus session, which a user's session shares with its compositor.
        bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        desktop.run("swaymsg", f"bindsym Ctrl+Shift+s exec env DBUS_SESSION_BUS_ADDRESS='{bus}' "
                               f"HOME='{self.app.home}' {EXECUTABLE} --capture")
        self.tray.item()  # up: its tray item is registered
        self.pointer = Pointer()
        self.addCleanup(self.pointer.close)

    def wait_card(self, live, crop_centre):
        """Waits until sway shows the card floating and focused, with the picture on it: the
        crop's centre pixel of `live` at the middle of the picture above the toolbar. Keys
        reach its page from then on."""
        tree = set()

        def find(node):
            if node.get("type") == "floating_con" and node.get("focused") and node.get("pid") in tree:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None

        def shows_the_picture():
            tree.update(desktop.process_tree(self.app.pid))
            card = find(json.loads(desktop.run("swaymsg", "-r", "-t", "get_tree").stdout))
            if not card:
                return None
            rect, inner = card["rect"], card["window_rect"]
            x, y = rect["x"] + inner["x"], rect["y"] + inner["y"]
            middle = (x + inner["width"] // 2, y + (inner["height"] - TOOLBAR) // 2)
            for output, ((ox, oy, ow, oh), scale) in OUTPUTS.items():
                if ox <= middle[0] < ox + ow and oy <= middle[1] < oy + oh:
                    seen = shot(output).getpixel(((middle[0] - ox) * scale, (middle[1] - oy) * scale))
                    return card if differs(seen, live.getpixel(crop_centre)) <= 6 else None
            return None
        return wait_until(shows_the_picture, 15, "the card, floating and focused, with the picture on it")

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
            def frozen():
                now = shot(output)
                return all(differs(now.getpixel(p), dimmed(live.getpixel(p))) <= 2 for p in points)
            wait_until(frozen, 15, f"{output} frozen and dimmed", interval=0.05)
        except Timeout:
            self.fail(f"{output} did not freeze; vellumark's errors: {self.app.stderr()}")
        return live

    def assertGivenBack(self, output, live):
        """The output shows what it showed before the capture, but for the pointer: sway draws
        it into the output, in whatever shape the surface under it last asked for."""
        (x, y, w, h), scale = OUTPUTS[output]
        spot = ((w // 2 - 8) * scale, (h // 2 - 8) * scale, (w // 2 + 40) * scale, (h // 2 + 40) * scale)
        self.pointer.do(f"move {x + w // 2} {y + h // 2}")

        def without_pointer(picture):
            picture = picture.copy()
            picture.paste((0, 0, 0), spot)
            return picture
        before = without_pointer(live)
        try:
            wait_until(lambda: ImageChops.difference(without_pointer(shot(output)), before).getbbox() is None, 15,
                       f"{output} as it was before the capture", interval=0.1)
        except Timeout:
            now = without_pointer(shot(output))
            self.fail(f"{output} differs from before the capture in {ImageChops.difference(now, before).getbbox()}")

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
                card = self.wait_card(live, ((left + right) // 2 * scale, (top + bottom) // 2 * scale))
                (ox, oy, ow, oh), _ = OUTPUTS[output]
                rect = card["rect"]
                self.assertLessEqual(abs(2 * rect["x"] + rect["width"] - (2 * ox + ow)), 2, "centred on its output")
                self.assertLessEqual(abs(2 * rect["y"] + rect["height"] - (2 * oy + oh)), 2, "centred on its output")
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
        self.wait_card(live, ((left + right) // 2, (top + bottom) // 2))
        key("Return")
        saved = wait_until(self.saved, 15, "the saved picture")
        picture = Image.open(saved[0]).convert("RGB")
        self.assertIsNone(ImageChops.difference(picture, live.crop((left, top, right, bottom))).getbbox())

    def test_the_picture_still_pastes_after_the_card_has_closed(self):
        live = self.freeze("HEADLESS-1")
        self.pointer.drag(10, 10, 210, 110)
        self.wait_card(live, (110, 60))
        key("Return")
        saved = wait_until(self.saved, 15, "the saved picture")
        # Long after the card: the window process may have ended by now.
        time.sleep(3)
        pasted = Image.open(io.BytesIO(desktop.run("wl-paste", "-t", "image/png").stdout)).convert("RGB")
        self.assertEqual(pasted.tobytes(), Image.open(saved[0]).convert("RGB").tobytes())


if __name__ == "__main__":
    unittest.main()
