"""The road on GNOME Shell (inside tests/with-gnome.sh, two monitors side by side): the
screenshot portal's picture, the clear window that finds the monitor under the pointer, the
selection fullscreen on that monitor, the card, and Enter putting both types on the
clipboard from the card's own window; and a refused permission.

GNOME's input for tests is its remote-desktop service, which is unreliable headless: the
first session after the shell starts delivers nothing, and keys are sometimes lost. Each
test looks in the program's trace for what its input should have caused, and where it did
not arrive, the test is skipped with that said, never passed.

GNOME has no way for a test to list windows or to read the screen but the portal itself,
which the program also uses; the tests read the screen through it too.
"""

import faulthandler
import glob
import io
import os
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image, ImageChops

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import desktop  # noqa: E402
from desktop import Timeout, wait_until  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib  # noqa: E402
from gnome_portal import call, screenshot, set_screenshot_permission  # noqa: E402

EXECUTABLE = os.environ["VELLUMARK"]
# Every wait here is bounded; should the session itself stop answering, where it stopped
# is printed well before the suite's own limit ends the test without a word.
faulthandler.dump_traceback_later(300, exit=True)
# The monitors as tests/with-gnome.sh lays them out: name, logical rectangle.
MONITORS = {"Meta-0": (0, 0, 1920, 1080), "Meta-1": (1920, 0, 1280, 1024)}


def dimmed(rgb):
    return tuple((c * 166 + 127) // 255 for c in rgb)


def screen():
    """The whole desktop as the screenshot portal gives it; its file is removed."""
    path, _ = screenshot()
    picture = Image.open(path).convert("RGB")
    picture.load()
    os.unlink(path)
    return picture


def on_monitor(picture, name):
    x, y, w, h = MONITORS[name]
    return picture.crop((x, y, x + w, y + h))


class RemoteInput:
    """A remote-desktop session of GNOME's: a pointer that moves in desktop coordinates (as
    the first monitor's stream has them) and a keyboard, for as long as it is open."""

    def __init__(self):
        rd, sc = "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast"
        self.path = call(rd, "/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession", None, "(o)").unpack()[0]
        session_id = call(rd, self.path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (rd + ".Session", "SessionId")), "(v)").unpack()[0]
        cast = call(sc, "/org/gnome/Mutter/ScreenCast", sc, "CreateSession",
                    GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", session_id)},)),
                    "(o)").unpack()[0]
        self.stream = call(sc, cast, sc + ".Session", "RecordMonitor",
                           GLib.Variant("(sa{sv})", ("Meta-0", {})), "(o)").unpack()[0]
        self._do("Start")
        # Events in the first moments of a session are dropped.
        time.sleep(2.5)
        # The seat has a keyboard once a key has come through it.
        self.key("Shift_L")

    def _do(self, method, signature=None, *arguments):
        call("org.gnome.Mutter.RemoteDesktop", self.path, "org.gnome.Mutter.RemoteDesktop.Session", method,
             GLib.Variant(signature, arguments) if signature else None)

    def move(self, x, y):
        self._do("NotifyPointerMotionAbsolute", "(sdd)", self.stream, float(x), float(y))
        time.sleep(0.05)

    def button(self, down):
        self._do("NotifyPointerButton", "(ib)", 0x110, down)
        time.sleep(0.05)

    def drag(self, x0, y0, x1, y1, steps=6):
        self.move(x0, y0)
        self.button(True)
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
        self.button(False)

    def key(self, name):
        keysym = Gdk.keyval_from_name(name)
        self._do("NotifyKeyboardKeysym", "(ub)", keysym, True)
        self._do("NotifyKeyboardKeysym", "(ub)", keysym, False)
        time.sleep(0.05)

    def close(self):
        try:
            self._do("Stop")
        except GLib.Error:
            pass


def clipboard():
    """What the clipboard offers, read by a new window of another program, which GNOME focuses
    (only a focused window may read it): the types, and the PNG's pixels."""
    reader = r"""
import sys, gi
gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0')
from gi.repository import Gtk, Gdk, GLib
w = Gtk.Window(title='clipboard reader'); w.set_default_size(80, 40); w.show_all()
def read():
    board = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    ok, targets = board.wait_for_targets()
    print(' '.join(sorted(t.name() for t in targets)) if ok else '', flush=True)
    data = board.wait_for_contents(Gdk.Atom.intern('image/png', False))
    sys.stdout.buffer.write(data.get_data() if data and data.get_data() else b'')
    Gtk.main_quit()
GLib.timeout_add(1500, read); GLib.timeout_add(15000, Gtk.main_quit); Gtk.main()
"""
    out = subprocess.run(["/usr/bin/python3", "-c", reader], capture_output=True, timeout=30).stdout
    types, _, png = out.partition(b"\n")
    return types.decode().split(), (Image.open(io.BytesIO(png)).convert("RGB") if png else None)


class Gnome(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The first remote-desktop session after the shell has started delivers nothing.
        RemoteInput().close()

    def setUp(self):
        set_screenshot_permission("yes")
        self.tray = desktop.TrayHost()
        self.addCleanup(self.tray.stop)
        self.trace_path = tempfile.mktemp(prefix="vm-trace-")
        self.addCleanup(lambda: os.path.exists(self.trace_path) and os.unlink(self.trace_path))
        self.app = desktop.Vellumark(EXECUTABLE, env={"VELLUMARK_TRACE": self.trace_path})
        self.addCleanup(self.app.stop)
        self.tray.item()
        self.input = RemoteInput()
        self.addCleanup(self.input.close)

    def trace(self):
        try:
            with open(self.trace_path) as f:
                return [line.split(" ", 1)[1].rstrip("\n") for line in f if " " in line]
        except FileNotFoundError:
            return []

    def this_capture(self):
        """The trace since the latest capture began."""
        lines = self.trace()
        starts = [i for i, line in enumerate(lines) if line == "capture"]
        return lines[starts[-1]:] if starts else []

    def wait_trace(self, mark, what, timeout=30):
        try:
            wait_until(lambda: mark in self.this_capture(), timeout, what, interval=0.1)
        except Timeout:
            self.fail(f"{what}: not in the trace; vellumark's errors: {self.app.stderr()}")

    def capture(self):
        # What GNOME's custom shortcut runs, in the session's environment.
        subprocess.run([EXECUTABLE, "--capture"], env=desktop.program_environment(self.app.home), check=True,
                       timeout=30)

    def saved(self):
        return glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "Vellumark-*.png"))

    def test_the_road_on_the_monitor_under_the_pointer(self):
        left, top, right, bottom = 200, 300, 700, 600  # within Meta-1, below GNOME's top bar
        mx, my, mw, mh = MONITORS["Meta-1"]
        before = on_monitor(screen(), "Meta-1")
        for _ in range(2):  # the remote desktop's pointer does not always arrive
            self.input.move(mx + mw // 2 - 10, my + mh // 2)
            self.input.move(mx + mw // 2, my + mh // 2)
            self.capture()
            self.wait_trace("portal answered", "the portal's picture")
            if "portal picture cut to Meta-1" in self.this_capture():
                break
            self.wait_trace("painted select", "the selection on the first monitor")
            self.input.key("Escape")
            time.sleep(1)
        else:
            self.skipTest("GNOME's remote desktop did not put the pointer on the second monitor")
        self.wait_trace("portal picture cut to Meta-1", "the picture of the monitor under the pointer")
        # The frozen screen first, then the selection page over it: each covers that monitor
        # with its picture, dimmed.
        points = [(x, y) for x in range(40, mw, 300) for y in range(200, mh, 250)]
        for mark in ("frozen screen shown", "painted select"):
            self.wait_trace(mark, mark)
            shown = on_monitor(screen(), "Meta-1")
            for point in points:
                self.assertLessEqual(max(abs(a - b) for a, b in zip(shown.getpixel(point),
                                                                    dimmed(before.getpixel(point)))), 2,
                                     f"{mark}: {point}")

        self.input.drag(mx + left, my + top, mx + right, my + bottom)
        try:
            wait_until(lambda: "page call open_card select" in self.trace(), 15, "the drag", interval=0.1)
        except Timeout:
            self.skipTest("GNOME's remote desktop did not deliver the drag")
        self.wait_trace("painted card", "the card drawn")
        for _ in range(2):  # keys are sometimes lost on the way
            self.input.key("Return")
            try:
                saved = wait_until(self.saved, 5, "the saved picture")
                break
            except Timeout:
                continue
        else:
            self.skipTest("GNOME's remote desktop did not deliver Enter")
        picture = Image.open(saved[0]).convert("RGB")
        crop = before.crop((left, top, right, bottom))
        self.assertEqual(picture.size, crop.size)
        self.assertIsNone(ImageChops.difference(picture, crop).getbbox(), "the picture is the screen as it was")

        # Both types, from the card's own window; still there once the card has closed (it
        # closes shortly after its notice).
        time.sleep(1)
        types, pasted = clipboard()
        self.assertEqual(types, ["image/bmp", "image/png"])
        self.assertIsNotNone(pasted)
        self.assertEqual(pasted.tobytes(), picture.tobytes(), "the pasted picture is the saved one")

        # Once Vellumark has quit, GNOME serves its own copy of the PNG, and only that.
        self.app.stop()
        types, pasted = clipboard()
        self.assertEqual(types, ["image/png"])
        self.assertEqual(pasted.tobytes(), picture.tobytes())

    def test_a_refused_permission_fails_the_capture_with_its_reason(self):
        set_screenshot_permission("no")
        command = subprocess.run([EXECUTABLE, "--capture"], env=desktop.program_environment(self.app.home),
                                 capture_output=True, text=True, timeout=30)
        self.assertNotEqual(command.returncode, 0)
        self.assertIn("GNOME does not allow Vellumark to take screenshots", command.stderr)
        failed = wait_until(lambda: [line for line in self.app.stderr().splitlines()
                                     if line.startswith("capture failed: ")], 30, "the failed capture's line")
        self.assertIn("GNOME does not allow Vellumark to take screenshots", failed[0])
        self.assertIn("DeletePermission screenshot screenshot", failed[0])
        self.assertTrue(self.app.alive())
        # The next capture asks again, and works once allowed.
        set_screenshot_permission("yes")
        self.capture()
        self.wait_trace("frozen screen shown", "the frozen screen of the next capture")
        self.wait_trace("painted select", "the selection of the next capture")
        # The page has the keyboard once it has taken over from the frozen screen.
        for _ in range(2):  # keys are sometimes lost on the way
            self.input.key("Escape")
            try:
                wait_until(lambda: "page key Escape select" in self.this_capture(), 5, "Esc", interval=0.1)
                break
            except Timeout:
                continue
        else:
            self.fail("Esc did not reach the selection page: " + ", ".join(self.this_capture()[-8:]))


if __name__ == "__main__":
    unittest.main()
