"""Faults while the program runs, and bursts of input. After each the next capture works:
capturing never dies silently, and no picture is lost.

- The web process of the selection window killed (SIGKILL) before the window shows and
  after, or stopped so that the window never shows: the window is closed, the label
  "select" is free again.
- The web process of the card killed: the card closes, the program stays in the tray.
- The window process (which holds the windows and starts the web engine) killed while the
  selection shows and while the card shows: its windows and the engine's processes go, the
  program stays in the tray.
- The keyboard mapping changed: Ctrl+Shift+S follows the key that now produces "s".
- Quit with a picture on the clipboard and no clipboard manager, or one that never answers:
  the program ends within a bounded time with exit code 0.
- SIGTERM or SIGINT during a capture, with a picture on the clipboard and a clipboard
  manager: the program ends as Quit does, with exit code 0 and nothing left behind, and the
  manager keeps the picture.
- Ten Ctrl+Shift+S within a second, ten Enters on a card, Capture from the tray during the
  hotkey's capture.
"""

import glob
import io
import os
import signal
import subprocess
import time
import unittest

from PIL import Image

import desktop
import soak
from common import EXECUTABLE, VellumarkTest, known_screen, put_on_screen, screen_size

HERE = os.path.dirname(os.path.abspath(__file__))


def soon(condition, timeout):
    """Whether `condition` comes true within `timeout` s."""
    try:
        return desktop.wait_until(condition, timeout, "")
    except desktop.Timeout:
        return False


def thread_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def running(pid):
    """Whether the process exists and has not ended (an ended one may wait for its parent)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def web_processes(app):
    # The kernel keeps 15 characters of a process's name.
    return [pid for pid in soak.descendants(app.pid) if soak.process_name(pid) == "WebKitWebProces"]


class Reliability(VellumarkTest):
    def setUp(self):
        self.screen = put_on_screen(known_screen(*screen_size()))
        super().setUp()

    def capture_shows(self, press=lambda: desktop.key("ctrl+shift+s")):
        """Ctrl+Shift+S shows the frozen, dimmed screen; Esc closes it again."""
        press()
        self.app.wait_window("select")
        probe = (screen_size()[0] // 2, screen_size()[1] // 2)
        soak.wait_painted(probe, tuple(round(c * 0.65) for c in self.screen.getpixel(probe)), "the frozen screen")
        desktop.key("Escape")
        self.app.wait_no_window("select")

    def saved(self):
        return glob.glob(os.path.join(self.app.home, "Pictures", "Vellumark", "*.png"))

    def new_web_process(self, known, timeout=10):
        """The web process that appears beside `known`, found as soon as it exists."""
        found = desktop.wait_until(lambda: [p for p in web_processes(self.app) if p not in known], timeout,
                                   "a new web process", interval=0.002)
        return found[0]

    def hit_before_it_shows(self, sig):
        """Ctrl+Shift+S, and `sig` to the new selection window's web process before the
        window shows. A page that wins the race is closed with Esc and the capture tried
        again."""
        for _ in range(5):
            known = web_processes(self.app)
            desktop.key("ctrl+shift+s")
            victim = self.new_web_process(known)
            # Past its first instants: a web process that dies before it has told the
            # engine its process id takes the whole program down inside the engine
            # (WebKitGTK's launcher treats that as fatal). Its first threads start after.
            desktop.wait_until(lambda: thread_count(victim) >= 3, 5, "the web process to start", interval=0.002)
            shown = bool(self.app.windows("select"))
            os.kill(victim, sig)
            if not shown:
                return victim
            if sig == signal.SIGSTOP:
                os.kill(victim, signal.SIGCONT)
            desktop.key("Escape")
            desktop.wait_until(lambda: not soak.program_windows(self.app), 15, "the selection window to close")
        self.fail("the selection window showed before its web process could be reached, five times")

    def test_selection_web_process_killed_before_it_shows(self):
        self.hit_before_it_shows(signal.SIGKILL)
        desktop.wait_until(lambda: not soak.program_windows(self.app), 10, "the selection window to close")
        self.assertAlive()
        self.capture_shows()

    def test_selection_web_process_killed_after_it_shows(self):
        desktop.key("ctrl+shift+s")
        self.app.wait_window("select")
        for pid in web_processes(self.app):
            os.kill(pid, signal.SIGKILL)
        desktop.wait_until(lambda: not soak.program_windows(self.app), 10, "the selection window to close")
        self.assertAlive()
        self.capture_shows()

    def test_selection_that_never_shows_is_closed_and_reported(self):
        hung = self.hit_before_it_shows(signal.SIGSTOP)
        try:
            # Meanwhile the hidden window holds the label: the hotkey does nothing.
            desktop.key("ctrl+shift+s")
            time.sleep(0.5)
            self.assertEqual(len(soak.program_windows(self.app)), 1)
            # The freeze frame stands in for the page meanwhile, and goes with the capture.
            self.assertTrue(desktop.freeze_frames(), "the freeze frame holds the screen")
            started = time.monotonic()
            desktop.wait_until(lambda: not soak.program_windows(self.app), 25, "the hidden selection window to close")
            self.assertLess(time.monotonic() - started, 16)
            self.assertEqual(self.app.stderr(), "capture failed: the selection window did not show within 15 seconds\n")
            self.assertFalse(desktop.freeze_frames())
            probe = (screen_size()[0] // 2, screen_size()[1] // 2)
            soak.wait_painted(probe, self.screen.getpixel(probe), "the live screen again")
        finally:
            os.kill(hung, signal.SIGCONT)
        # Let go, the stopped web process ends with the engine it belonged to.
        desktop.wait_until(lambda: hung not in soak.descendants(self.app.pid), 15, "the stopped web process to end")
        self.capture_shows()

    def road_to_card(self, i=0):
        area = soak.selection(i, *self.screen.size)
        return soak.open_card(self.app, self.screen, area), area

    def test_card_web_process_killed(self):
        self.road_to_card()
        # The selection window's web process goes with it; the card's stays.
        victim = desktop.wait_until(lambda: len(web_processes(self.app)) == 1 and web_processes(self.app), 10,
                                    "the card's web process alone")[0]
        os.kill(victim, signal.SIGKILL)
        self.app.wait_no_window("card")
        self.assertAlive()
        self.assertEqual(len(self.tray.items()), 1, "still in the tray")
        # The whole road again, to a saved picture.
        self.road_to_card(1)
        desktop.key("Return")
        self.app.wait_no_window("card")
        self.assertEqual(len(self.saved()), 1)

    def test_window_process_killed(self):
        for i, stage in enumerate(("selection", "card")):
            with self.subTest(stage):
                if stage == "selection":
                    desktop.key("ctrl+shift+s")
                    self.app.wait_window("select")
                else:
                    self.road_to_card(i)
                [victim] = [pid for pid in soak.descendants(self.app.pid)
                            if soak.process_name(pid) == "vellumark-windo"]
                os.kill(victim, signal.SIGKILL)
                desktop.wait_until(lambda: not soak.program_windows(self.app), 10, "its windows to go")
                desktop.wait_until(lambda: not soak.descendants(self.app.pid), 15, "the engine's processes to end")
                self.assertAlive()
                self.assertEqual(len(self.tray.items()), 1, "still in the tray")
                self.capture_shows()

    def test_hotkey_follows_a_keyboard_mapping_change(self):
        keys = {line.split()[1]: line.split("=")[1].split() for line in
                desktop.run("xmodmap", "-pke").stdout.decode().splitlines() if line.split()[1] in ("28", "39")}
        self.assertEqual((keys["28"][0], keys["39"][0]), ("t", "s"), "the test expects the US layout of Xvfb")
        self.addCleanup(desktop.run, "xmodmap", "-e", "keycode 28 = t T", "-e", "keycode 39 = s S")

        def press_until_it_captures():
            # The program grabs the key again when the server tells it of the change; a
            # press that comes before that reaches the focused window instead.
            for _ in range(10):
                desktop.key("ctrl+shift+s")
                if soon(lambda: soak.program_windows(self.app), 0.5):
                    return
            self.fail("Ctrl+Shift+S did not capture within 5 s of the mapping change")

        # "s" moves to the key that gave "t", and "t" to the old "s" key.
        desktop.run("xmodmap", "-e", "keycode 28 = s S", "-e", "keycode 39 = t T")
        self.capture_shows(press_until_it_captures)
        # The old key, now "t", captures nothing.
        desktop.key("ctrl+shift+t")
        time.sleep(1.0)
        self.assertEqual(soak.program_windows(self.app), [])
        # And back.
        desktop.run("xmodmap", "-e", "keycode 28 = t T", "-e", "keycode 39 = s S")
        self.capture_shows(press_until_it_captures)
        self.assertEqual(self.app.stderr(), "")

    def copy_one(self):
        self.road_to_card()
        desktop.key("Return")
        self.app.wait_no_window("card")
        self.assertIn("image/png", desktop.clipboard_targets())

    def quit_seconds(self):
        started = time.monotonic()
        self.tray.click("Quit Vellumark")
        self.assertEqual(self.app.wait_exit(timeout=30), 0)
        return time.monotonic() - started

    def test_quit_without_a_clipboard_manager_ends_at_once(self):
        self.copy_one()
        # Nobody takes the picture over: nothing to wait for. The bound is 3 s (the tray's
        # menu choice alone takes 0.2 s).
        self.assertLess(self.quit_seconds(), 3.0)

    def test_quit_with_a_clipboard_manager_that_never_answers_ends_in_bounded_time(self):
        manager = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "clipboard", "clipboard_manager.py"),
                                    "hang"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(manager.wait, 5)
        self.addCleanup(manager.terminate)
        self.assertEqual(manager.stdout.readline().strip(), "ready")
        self.copy_one()
        # The hand-over waits for the manager at most 5 s; 8 s bounds the whole exit.
        self.assertLess(self.quit_seconds(), 8.0)

    def test_a_signal_ends_it_as_quit_does_and_the_manager_keeps_the_picture(self):
        # A logout or `kill` sends SIGTERM, Ctrl+C in a terminal SIGINT. Either comes while a
        # capture is open, with a copied picture on the clipboard.
        manager = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "clipboard", "clipboard_manager.py"),
                                    "keep"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(manager.stdout.close)
        self.addCleanup(manager.wait, 5)
        self.addCleanup(manager.terminate)
        self.assertEqual(manager.stdout.readline().strip(), "ready")
        for i, sig in enumerate((signal.SIGTERM, signal.SIGINT)):
            with self.subTest(signal=sig.name):
                if i > 0:
                    self.app.stop()
                    self.app = desktop.Vellumark(EXECUTABLE)
                    self.tray.item()
                # A picture of another size each time, so that the manager's older one cannot pass.
                self.road_to_card(i)
                desktop.key("Return")
                self.app.wait_no_window("card")
                [saved] = desktop.wait_until(self.saved, 10, "the saved picture")
                desktop.key("ctrl+shift+s")
                self.app.wait_window("select")
                helpers = soak.descendants(self.app.pid)
                self.assertTrue(helpers, "the capture runs no window process")

                os.kill(self.app.pid, sig)
                self.assertEqual(self.app.wait_exit(), 0)
                self.assertEqual(self.app.stderr(), "")
                desktop.wait_until(lambda: not self.tray.items(), 10, "the tray icon to go")
                desktop.wait_until(lambda: not [pid for pid in helpers if running(pid)], 15,
                                   "the window process and the web engine's processes to end")
                pasted = Image.open(io.BytesIO(desktop.clipboard("image/png"))).convert("RGBA")
                with Image.open(saved) as picture:
                    self.assertEqual((pasted.size, pasted.tobytes()), (picture.size, picture.convert("RGBA").tobytes()),
                                     "the picture pasted afterwards is not the one copied")

    def test_ten_hotkey_presses_within_a_second_give_one_selection_window(self):
        # Ten presses 20 ms apart: the burst takes a fifth of a second as xdotool sends it,
        # however long the busy machine takes to start xdotool itself.
        desktop.xdotool("key", "--clearmodifiers", "--delay", "20", *["ctrl+shift+s"] * 10)
        self.app.wait_window("select")
        for _ in range(10):
            self.assertEqual(len(soak.program_windows(self.app)), 1)
            time.sleep(0.1)
        self.assertEqual(self.app.stderr(), "")
        desktop.key("Escape")
        self.app.wait_no_window("select")
        self.capture_shows()

    def test_ten_enters_on_a_card_save_one_picture(self):
        _, (x, y, w, h) = self.road_to_card()
        desktop.xdotool("key", "--clearmodifiers", "--delay", "30", *["Return"] * 10)
        self.app.wait_no_window("card")
        self.assertAlive()
        saved = self.saved()
        self.assertEqual(len(saved), 1, saved)
        with Image.open(saved[0]) as picture:
            self.assertEqual(picture.size, (w, h))
            pasted = Image.open(io.BytesIO(desktop.clipboard("image/png")))
            self.assertEqual(pasted.convert("RGBA").tobytes(), picture.convert("RGBA").tobytes())

    def test_tray_capture_during_the_hotkey_capture_does_nothing_harmful(self):
        # The tray delivers a menu choice 0.2 s after it is made (the menu must be off the
        # screen first); the pause puts each trigger's capture in the middle of the other's.
        for first, pause in (("hotkey", 0.0), ("tray", 0.2)):
            with self.subTest(first=first):
                if first == "tray":
                    self.tray.click("Capture")
                    time.sleep(pause)
                    desktop.key("ctrl+shift+s")
                else:
                    desktop.key("ctrl+shift+s")
                    self.tray.click("Capture")
                self.app.wait_window("select")
                time.sleep(0.5)  # the later of the two has been handled by now
                self.assertEqual(len(soak.program_windows(self.app)), 1)
                desktop.key("Escape")
                self.app.wait_no_window("select")
        self.assertEqual(self.app.stderr(), "")
        self.capture_shows()


if __name__ == "__main__":
    unittest.main()
