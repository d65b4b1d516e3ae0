"""Vellumark on the desktops users run, each with the panel it comes with: window managers
that keep new windows out of a panel's strip, that hold the keyboard back from a window the
user did not ask for, that end a fullscreen window when another appears, and compositors
that fade windows in.

Runs once per desktop: `with-display.sh --desktop NAME` starts it and names it in
VM_DESKTOP (desktop-session.sh lists them). The user has typed into a terminal (a stand-in
window that writes down every key it receives), then presses Ctrl+Shift+S; the screen they
saw a moment before is the reference for everything that follows."""

import glob
import io
import json
import os
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass

from PIL import Image, ImageChops

import desktop
import xgrab
from common import VellumarkTest, dimmed, known_screen, max_difference, put_on_screen, screen_size

STAND_INS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_windows.py")


@dataclass(frozen=True)
class Desktop:
    # Where the known picture is shown: "root" where the root window's background is what
    # the screen shows, "window" where a compositor paints no root background and a
    # desktop-type window has to carry it.
    wallpaper: str
    # i3 makes a window fullscreen on request (i3-msg) and ends that for a new window.
    i3: bool = False


DESKTOPS = {
    "openbox": Desktop("root"),
    "openbox-panel": Desktop("root"),
    "xfce": Desktop("window"),
    "i3": Desktop("root", i3=True),
    "kde": Desktop("window"),
    "mate": Desktop("window"),
    "picom": Desktop("window"),
}
NAME = os.environ.get("VM_DESKTOP", "openbox")
DESKTOP = DESKTOPS[NAME]

# The hint the selection page shows at the top centre of the screen.
HINT = (-220, 15, 220, 80)  # left and right of the centre, top and bottom (two lines)
# The moment a hand takes from seeing the frozen screen to pressing the next key.
HAND = 0.3


class StandIn:
    """One of stand_in_windows.py's windows, running as a program of its own."""

    def __init__(self, test, kind, argument, title):
        self.process = subprocess.Popen(["/usr/bin/python3", STAND_INS, kind, argument])
        test.addCleanup(self.stop)
        found = desktop.wait_until(
            lambda: desktop.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False), 15,
            f"the {kind} window on the screen")
        self.window = int(found.split()[0])

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Terminal(StandIn):
    def __init__(self, test):
        fd, self.keys_path = tempfile.mkstemp(prefix="vm-keys-")
        os.close(fd)
        test.addCleanup(os.unlink, self.keys_path)
        super().__init__(test, "terminal", self.keys_path, "vm-terminal")

    def keys(self):
        with open(self.keys_path) as f:
            return f.read().split()

    def type(self, text):
        """Clicks into the terminal, as a user gives it the keyboard, and types `text`."""
        x, y, w, h = desktop.geometry(self.window)
        desktop.xdotool("mousemove", x + w // 2, y + h // 2, "click", 1)
        desktop.xdotool("type", text)
        desktop.wait_until(lambda: "".join(self.keys()).endswith(text), 10, f"the terminal to receive {text!r}")


def i3_fullscreen_mode(window):
    """i3's fullscreen mode of `window`: 0 none, 1 on its output, 2 global."""
    def find(node):
        if node.get("window") == window:
            return node
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found = find(child)
            if found:
                return found
        return None
    node = find(json.loads(desktop.run("i3-msg", "-t", "get_tree").stdout))
    assert node, f"i3 does not know window {window}"
    return node["fullscreen_mode"]


def edge_points(screen):
    """Points along the top two and bottom two rows (the panels' strips) and across the
    middle, each where the screen is bright enough that its dimmed value differs."""
    w, h = screen.size
    points = []
    for y in (0, 1, h // 2, h - 2, h - 1):
        bright = [x for x in range(0, w, 7) if sum(screen.getpixel((x, y))) > 90 and not in_hint((x, y), w)]
        points += [(x, y) for x in bright[:: max(1, len(bright) // 2)][:2]]
    return points


def inside(point, rect):
    x, y = point
    left, top, width, height = rect
    return left <= x < left + width and top <= y < top + height


def in_hint(point, width):
    x, y = point
    left, top, right, bottom = HINT
    return width // 2 + left <= x <= width // 2 + right and top <= y <= bottom


class OnThisDesktop(VellumarkTest):
    def setUp(self):
        self.width, self.height = screen_size()
        picture = known_screen(self.width, self.height)
        if DESKTOP.wallpaper == "root":
            put_on_screen(picture)
        else:
            path = tempfile.mktemp(suffix=".png")
            picture.save(path)
            self.addCleanup(os.unlink, path)
            StandIn(self, "wallpaper", path, "vm-wallpaper")
        self.terminal = Terminal(self)
        super().setUp()
        self.terminal.type("hello")

    def assertTerminalDidNotGet(self, *absent):
        keys = self.terminal.keys()
        for key in absent:
            self.assertNotIn(key, keys, f"the terminal received {key} (its keys: {keys})")

    def watch_the_key(self, screen, points):
        """Presses Ctrl+Shift+S and watches `points` until the selection page has taken over.
        Each must go from the live screen straight to the frozen, dimmed one and stay there:
        anything else (a fade, a shifted or uncovered picture) is returned as
        (milliseconds after the key, point, colour)."""
        probe = desktop.PixelProbe()
        self.addCleanup(probe.close)
        live = [screen.getpixel(p) for p in points]
        frozen = [dimmed(c) for c in live]
        froze = [False] * len(points)
        odd = []
        started = time.monotonic()

        def look():
            for i, seen in enumerate(probe.read(points)):
                if max_difference(seen, frozen[i]) <= 2:
                    froze[i] = True
                elif froze[i] or max_difference(seen, live[i]) > 2:
                    odd.append((round((time.monotonic() - started) * 1000), points[i], seen))
            return all(froze)

        desktop.key("ctrl+shift+s")
        desktop.wait_until(look, 10, "the frozen, dimmed screen", interval=0.002)

        def taken_over():
            look()
            return not desktop.freeze_frames() and self.app.windows("select")
        window = desktop.wait_until(taken_over, 15, "the selection page to take over")[0]
        ends = time.monotonic() + 0.5
        while time.monotonic() < ends:
            look()
        return window, odd

    def escape_from_the_selection(self):
        desktop.key("ctrl+shift+s")
        self.app.wait_window("select")
        desktop.wait_until(lambda: not desktop.freeze_frames(), 15, "the selection page to take over")
        time.sleep(HAND)
        desktop.key("Escape")
        try:
            self.app.wait_no_window("select", timeout=10)
        except desktop.Timeout:
            self.fail(f"Esc left the selection open; the terminal's keys: {self.terminal.keys()}")

    def assertScreenBack(self, before):
        """The screen returns to what it was before the capture."""
        try:
            desktop.wait_until(lambda: desktop.screenshot().tobytes() == before.tobytes(), 10,
                               "the screen as it was before the capture", interval=0.2)
        except desktop.Timeout:
            box = ImageChops.difference(before, desktop.screenshot()).getbbox()
            self.fail(f"the screen changed where it was not asked to: {box}")

    def test_the_road(self):
        w, h = self.width, self.height
        before = desktop.settled_screen()
        # The page outlines the window under the pointer, the terminal, once it takes over;
        # the rest of the screen must not change.
        outlined = desktop.frame(self.terminal.window)
        points = [p for p in edge_points(before) if not inside(p, outlined)]
        window, odd = self.watch_the_key(before, points)
        self.assertEqual(desktop.geometry(window), (0, 0, w, h), "the selection window covers the monitor exactly")
        first = {}
        for moment, point, colour in odd:
            first.setdefault(point, (moment, colour))
        self.assertEqual(first, {}, "after the key the screen showed something other than the live screen and "
                                    "then the frozen, dimmed one at these points (first ms, colour)")
        shown = desktop.screenshot()
        for y in (0, 1, h // 2, h - 2, h - 1):
            wrong = [x for x in range(w) if not in_hint((x, y), w) and not inside((x, y), outlined)
                     and max_difference(shown.getpixel((x, y)), dimmed(before.getpixel((x, y)))) > 2]
            self.assertEqual(wrong[:5], [], f"row {y} is not the frozen, dimmed screen at these columns")

        # The whole monitor, from its top-left pixel to its bottom-right one.
        desktop.drag(0, 0, w - 1, h - 1)
        card = self.app.wait_window("card")
        self.app.wait_no_window("select")
        left, top, card_w, card_h = desktop.geometry(card)
        # The picture, shrunk to fit, is centred above the card's 52 px toolbar.
        middle = (left + card_w // 2, top + (card_h - 52) // 2)
        expected = before.getpixel(((w - 1) // 2, (h - 1) // 2))
        desktop.wait_until(lambda: max_difference(desktop.screenshot().getpixel(middle), expected) <= 6, 15,
                           "the crop on the card", interval=0.1)
        try:
            desktop.wait_until(lambda: desktop.active_window() == card, 10, "the card to take the keys")
        except desktop.Timeout:
            self.fail(f"the card {card} did not take the keys; the active window is {desktop.active_window()} "
                      f"(the terminal is {self.terminal.window})")
        desktop.key("Return")
        self.app.wait_no_window("card")

        saved = desktop.wait_until(
            lambda: glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "Vellumark-*.png")), 10,
            "the saved picture")
        picture = Image.open(saved[0]).convert("RGB")
        crop = before.crop((0, 0, w - 1, h - 1))
        self.assertEqual(picture.size, crop.size)
        differs = ImageChops.difference(picture, crop).getbbox()
        self.assertIsNone(differs, "the saved picture differs from the screen as it was, within this box")
        pasted = Image.open(io.BytesIO(desktop.clipboard("image/png"))).convert("RGB")
        self.assertEqual(pasted.tobytes(), picture.tobytes(), "the pasted picture is the saved one")
        self.assertTerminalDidNotGet("Escape", "Return")

    def test_escape_gives_the_screen_back_and_the_terminal_gets_no_key(self):
        before = desktop.settled_screen()
        self.escape_from_the_selection()
        self.assertTerminalDidNotGet("Escape")
        self.assertScreenBack(before)

    def test_a_key_before_the_selection_holds_the_keyboard_reaches_it(self):
        """Another program holds the pointer (its menu is open, say), so the selection cannot
        hold the pointer and keyboard: an Esc pressed meanwhile still reaches the selection,
        and the terminal has the keyboard again afterwards."""
        before = desktop.settled_screen()
        grab = xgrab.PointerGrab()
        self.addCleanup(grab.release)
        self.assertTrue(grab.held)
        self.escape_from_the_selection()
        grab.release()
        self.assertTerminalDidNotGet("Escape")
        self.assertScreenBack(before)
        desktop.xdotool("type", "back")
        desktop.wait_until(lambda: "".join(self.terminal.keys()).endswith("back"), 10,
                           "the terminal to have the keyboard again")

    @unittest.skipUnless(DESKTOP.i3, "i3 makes a window fullscreen with i3-msg")
    def test_a_fullscreen_window_stays_fullscreen(self):
        window = self.terminal.window
        desktop.run("i3-msg", f"[id={window}] fullscreen enable")
        desktop.wait_until(lambda: i3_fullscreen_mode(window) == 1, 10, "the terminal to be fullscreen")
        before = desktop.settled_screen()
        self.escape_from_the_selection()
        self.assertEqual(i3_fullscreen_mode(window), 1, "i3 ended the terminal's fullscreen")
        self.assertTerminalDidNotGet("Escape")
        self.assertScreenBack(before)


if __name__ == "__main__":
    unittest.main()
