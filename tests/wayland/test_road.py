"""The whole road on a Wayland desktop, driven with real protocol input: `vellumark
--capture` runs, the output under the pointer freezes dimmed, a drag opens the card, Enter
copies and saves, and the picture pastes (also after the card has closed).

One table of desktops, one set of cases. Each desktop runs inside its harness with the
tests' background:
- sway (tests/with-wayland.sh): the compositor's own key binding runs the capture, wtype
  types, WAYLAND_POINTER names the tests' pointer tool, grim reads the screen.
- KWin (tests/with-kwin.sh, XDG_CURRENT_DESKTOP=KDE): the capture is run as KDE's custom
  shortcut would run it (kglobalaccel does not run in a headless KWin), KWIN_INPUT names the
  tests' fake-input tool for the pointer and the keys, and KWin's own ScreenShot2 reads the
  screen (KWIN_SCREEN, the tests' reader). The harness puts Vellumark's desktop entry where
  KWin looks for it, as an installation does, and one that allows the reader.
VELLUMARK names the program.
"""

import glob
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image, ImageChops

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import desktop  # noqa: E402
from desktop import Timeout, wait_until  # noqa: E402

EXECUTABLE = os.environ["VELLUMARK"]
TOOLBAR = 52  # the card's toolbar below the picture, in logical pixels


def dimmed(rgb):
    # The selection page's rgba(0, 0, 0, .35) as 8-bit compositing applies it.
    return tuple((c * 166 + 127) // 255 for c in rgb)


def differs(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


class Pointer:
    """A tool that takes one command a line and answers "ok": the pointer on sway, the
    pointer and the keys on KWin."""

    def __init__(self, tool):
        self.process = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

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


class Sway:
    """sway: its binding, wtype's keys, grim's pictures."""

    def outputs(self):
        """name -> ((x, y, width, height) in the layout's logical pixels, scale)."""
        found = json.loads(desktop.run("swaymsg", "-r", "-t", "get_outputs").stdout)
        return {o["name"]: ((o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"]),
                            int(o["scale"])) for o in found if o.get("active")}

    def shot(self, output):
        return Image.open(io.BytesIO(desktop.run("grim", "-t", "png", "-o", output, "-").stdout)).convert("RGB")

    def start(self, test):
        # A keyboard that stays, as a session's own does: sway's seat has none otherwise, and
        # the key of each short-lived wtype would come with the keyboard itself, as one
        # already down when the surface gets the keyboard, not as a press.
        keyboard = subprocess.Popen(["wtype", "-s", "3600000", "-k", "F24"])
        test.addCleanup(keyboard.wait)
        test.addCleanup(keyboard.kill)
        test.pointer = Pointer(os.environ["WAYLAND_POINTER"])
        test.addCleanup(test.pointer.close)

    def bind(self, app):
        # The one line a sway user adds to bind the capture. sway runs outside the test's
        # D-Bus session, which a user's session shares with its compositor.
        bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        desktop.run("swaymsg", f"bindsym Ctrl+Shift+s exec env DBUS_SESSION_BUS_ADDRESS='{bus}' "
                               f"HOME='{app.home}' {EXECUTABLE} --capture")

    def capture(self, test):
        self.key(test, "ctrl+shift+s")

    def key(self, test, *keys):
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

    def wait_card(self, test, live, crop_centre):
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
            tree.update(desktop.process_tree(test.app.pid))
            card = find(json.loads(desktop.run("swaymsg", "-r", "-t", "get_tree").stdout))
            if not card:
                return None
            rect, inner = card["rect"], card["window_rect"]
            x, y = rect["x"] + inner["x"], rect["y"] + inner["y"]
            middle = (x + inner["width"] // 2, y + (inner["height"] - TOOLBAR) // 2)
            for output, ((ox, oy, ow, oh), scale) in OUTPUTS.items():
                if ox <= middle[0] < ox + ow and oy <= middle[1] < oy + oh:
                    seen = self.shot(output).getpixel(((middle[0] - ox) * scale, (middle[1] - oy) * scale))
                    return card if differs(seen, live.getpixel(crop_centre)) <= 6 else None
            return None
        return wait_until(shows_the_picture, 15, "the card, floating and focused, with the picture on it")


# evdev key codes for KWin's fake input.
KWIN_KEYS = {"ctrl": 29, "shift": 42, "s": 31, "Return": 28, "Escape": 1}


class KWin:
    """KWin: the capture as its custom shortcut runs it, fake input, ScreenShot2's pictures."""

    def outputs(self):
        found, current = {}, None
        for line in desktop.run("wayland-info", "-i", "wl_output").stdout.decode().splitlines():
            if not line.startswith("\t"):
                current = None
                if "'wl_output'" not in line:
                    continue
            line = line.strip()
            if line.startswith("name:") and line != "name:":
                current = line.split()[1]
            elif line.startswith("x:") and current:
                parts = line.replace(",", " ").split()
                found[current] = [int(parts[1]), int(parts[3]), int(parts[5])]
            elif line.startswith("width:") and current in found:
                parts = line.replace(",", " ").split()
                x, y, scale = found[current]
                found[current] = ((x, y, int(parts[1]) // scale, int(parts[4]) // scale), scale)
        return dict(sorted(found.items()))

    def shot(self, output):
        """The output's picture through ScreenShot2, as the desktop entry of the tests' screen
        reader allows (with-kwin.sh --allow)."""
        return Image.open(io.BytesIO(desktop.run(os.environ["KWIN_SCREEN"], output, timeout=120).stdout))

    def start(self, test):
        test.pointer = Pointer(os.environ["KWIN_INPUT"])
        test.addCleanup(test.pointer.close)

    def bind(self, app):
        pass

    def capture(self, test):
        # What the custom shortcut runs, in the session's environment.
        subprocess.run([EXECUTABLE, "--capture"], env=desktop.program_environment(test.app.home), check=True,
                       timeout=30)

    def key(self, test, *keys):
        for k in keys:
            test.pointer.do("key " + "+".join(str(KWIN_KEYS[name]) for name in k.split("+")))

    def wait_card(self, test, live, crop_centre):
        """Waits until the card's page has its picture and has drawn a frame since, as the
        program's trace tells: KWin places the card by its own policy, so the screen does not
        say where to look. KWin gives a new window of the application the keyboard."""
        def drawn_with_picture():
            lines = test.trace().splitlines()
            this_capture = max(i for i, line in enumerate(lines) if line.endswith(" capture"))
            answered = [i for i, line in enumerate(lines) if i > this_capture and
                        line.endswith(" page answer take_shot card")]
            return answered and any(line.endswith((" drawn card", " painted card")) for line in lines[answered[0]:])
        # KWin renders in software here: a new window's first frames come slower than sway's.
        wait_until(drawn_with_picture, 30, "the card drawn with its picture")


SESSION = KWin() if os.environ.get("XDG_CURRENT_DESKTOP") == "KDE" else Sway()
OUTPUTS = SESSION.outputs()
FIRST, *OTHERS = OUTPUTS


def shot(output):
    return SESSION.shot(output)


class Road(unittest.TestCase):
    def setUp(self):
        SESSION.start(self)
        self.tray = desktop.TrayHost()
        self.addCleanup(self.tray.stop)
        self.trace_path = tempfile.mktemp(prefix="vm-trace-")
        self.addCleanup(lambda: os.path.exists(self.trace_path) and os.unlink(self.trace_path))
        self.app = desktop.Vellumark(EXECUTABLE, env={"VELLUMARK_TRACE": self.trace_path})
        self.addCleanup(self.app.stop)
        SESSION.bind(self.app)
        self.tray.item()  # up: its tray item is registered

    def trace(self):
        try:
            with open(self.trace_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_card(self, live, crop_centre):
        return SESSION.wait_card(self, live, crop_centre)

    def saved(self):
        return glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "Vellumark-*.png"))

    def freeze(self, output):
        """Puts the pointer on `output`, presses the binding and waits until the output shows
        its own picture dimmed; returns the live picture."""
        (x, y, w, h), _ = OUTPUTS[output]
        self.pointer.do(f"move {x + w // 2} {y + h // 2}")
        live = shot(output)
        points = [(px, py) for px in range(7, live.width, live.width // 9) for py in range(5, live.height, live.height // 7)]
        SESSION.capture(self)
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
        cases = list(zip(OUTPUTS, [(100, 60, 500, 300), (40, 30, 400, 260)]))
        for output, (left, top, right, bottom) in cases:
            with self.subTest(output=output):
                for old in self.saved():
                    os.unlink(old)
                (x, y, _, _), scale = OUTPUTS[output]
                live = self.freeze(output)
                self.pointer.drag(x + left, y + top, x + right, y + bottom)
                # Enter on the card: the picture is saved and put on the clipboard.
                card = self.wait_card(live, ((left + right) // 2 * scale, (top + bottom) // 2 * scale))
                if card:  # sway tells where it put the card: centred on the capture's output
                    (ox, oy, ow, oh), _ = OUTPUTS[output]
                    rect = card["rect"]
                    self.assertLessEqual(abs(2 * rect["x"] + rect["width"] - (2 * ox + ow)), 2, "centred on its output")
                    self.assertLessEqual(abs(2 * rect["y"] + rect["height"] - (2 * oy + oh)), 2, "centred on its output")
                SESSION.key(self, "Return")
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
        live = self.freeze(FIRST)
        time.sleep(0.5)  # the page has taken over by now
        SESSION.key(self, "Escape")
        self.assertGivenBack(FIRST, live)
        # At once, on the freeze itself, before the page can have taken over.
        live = self.freeze(FIRST)
        SESSION.key(self, "Escape")
        self.assertGivenBack(FIRST, live)
        self.assertTrue(self.app.alive(), self.app.stderr())

    def test_a_drag_before_the_page_is_ready_is_kept(self):
        left, top, right, bottom = 300, 200, 700, 500
        live = self.freeze(FIRST)
        self.pointer.drag(left, top, right, bottom)
        scale = OUTPUTS[FIRST][1]
        crop = tuple(v * scale for v in (left, top, right, bottom))
        self.wait_card(live, ((crop[0] + crop[2]) // 2, (crop[1] + crop[3]) // 2))
        SESSION.key(self, "Return")
        saved = wait_until(self.saved, 15, "the saved picture")
        picture = Image.open(saved[0]).convert("RGB")
        self.assertIsNone(ImageChops.difference(picture, live.crop(crop)).getbbox())

    def test_the_picture_still_pastes_after_the_card_has_closed(self):
        live = self.freeze(FIRST)
        self.pointer.drag(10, 10, 210, 110)
        self.wait_card(live, (110, 60))
        SESSION.key(self, "Return")
        saved = wait_until(self.saved, 15, "the saved picture")
        # Long after the card: the window process may have ended by now.
        time.sleep(3)
        pasted = Image.open(io.BytesIO(desktop.run("wl-paste", "-t", "image/png").stdout)).convert("RGB")
        self.assertEqual(pasted.tobytes(), Image.open(saved[0]).convert("RGB").tobytes())

    @unittest.skipUnless(isinstance(SESSION, KWin), "KWin's permission to grab")
    def test_uninstalled_kwin_refuses_and_the_line_says_why(self):
        # The program from a folder that no desktop entry names, as a build run in place.
        self.app.stop()
        folder = tempfile.mkdtemp(prefix="vm-uninstalled-")
        self.addCleanup(shutil.rmtree, folder)
        for name in ("vellumark", "vellumark-tray", "vellumark-windows"):
            shutil.copy(os.path.join(os.path.dirname(EXECUTABLE), name), folder)
        uninstalled = os.path.join(folder, "vellumark")
        self.app = desktop.Vellumark(uninstalled)
        self.addCleanup(self.app.stop)
        self.tray.item()
        live = shot(FIRST)
        # The shortcut's command fails with the reason, and the running instance says it too.
        command = subprocess.run([uninstalled, "--capture"], env=desktop.program_environment(self.app.home),
                                 capture_output=True, text=True, timeout=30)
        self.assertNotEqual(command.returncode, 0)
        failed = wait_until(lambda: [line for line in self.app.stderr().splitlines()
                                     if line.startswith("capture failed: ")], 30, "the failed capture's line")
        for said in (failed[0], command.stderr):
            self.assertIn("KWin refused the screenshot", said)
            self.assertIn("X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2", said)
            # The application makes the call: its own file is the one KWin looked for.
            self.assertIn(os.path.realpath(os.path.join(folder, "vellumark-tray")), said,
                          "the line names the program KWin refused")
        # At start it said where Plasma binds the key.
        self.assertIn("bind one in KDE Plasma: System Settings, Shortcuts, Add New, Command or Script: "
                      "vellumark --capture", self.app.stderr())
        self.assertGivenBack(FIRST, live)
        self.assertTrue(self.app.alive(), self.app.stderr())


if __name__ == "__main__":
    unittest.main()
