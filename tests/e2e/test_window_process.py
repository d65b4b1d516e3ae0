"""The windows live in a window process of their own, so that the tray process never loads
the web engine: it starts with the first capture and ends once the last window has gone."""

import os
import unittest

import desktop
from common import VellumarkTest, known_screen, put_on_screen, screen_size


def maps_web_engine(pid):
    with open(f"/proc/{pid}/maps") as f:
        return "libwebkit2gtk" in f.read()


def web_processes(pid):
    """The engine's web processes below `pid`."""
    found = []
    for p in desktop.process_tree(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip() == "WebKitWebProces":
                    found.append(p)
        except OSError:
            continue
    return found


def maps_our_extension(pid):
    with open(f"/proc/{pid}/maps") as f:
        return "libvellumark-web-extension.so" in f.read()


def shared_segments(pid):
    """The System V shared-memory segments that `pid` has attached, as its maps name them."""
    with open(f"/proc/{pid}/maps") as f:
        return [line.split()[-1] for line in f if "SYSV" in line]


def gl_drivers(pid):
    """The GL drivers (Mesa's DRI drivers and its EGL vendor library) that `pid` has loaded."""
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f if "_dri.so" in line or "libEGL_mesa" in line})


class WindowProcess(VellumarkTest):
    def setUp(self):
        put_on_screen(known_screen(*screen_size()))
        super().setUp()

    def below(self):
        return desktop.process_tree(self.app.pid) - {self.app.pid}

    def test_windows_come_and_go_with_their_own_process(self):
        self.assertEqual(self.below(), set(), "nothing runs below the tray process before a capture")
        for _ in range(2):
            desktop.key("ctrl+shift+s")
            window = self.app.wait_window("select")
            owner = desktop.window_pid(window)
            self.assertNotEqual(owner, self.app.pid)
            self.assertIn(owner, self.below())
            self.assertFalse(maps_web_engine(self.app.pid), "the tray process loaded the web engine")
            desktop.wait_until(desktop.selection_takes_keys, 10, "the selection window to take the keys")
            # The full-screen page reaches the X server through the connection: no copy of
            # the screen stays in shared memory beside the window.
            self.assertEqual(shared_segments(owner), [])
            # The window process draws without GL and loads no GL driver (Mesa's brings
            # LLVM along), though the web process below it makes an EGL display of its own.
            self.assertEqual(gl_drivers(owner), [])
            # The web process that shows the page runs our extension, which hands the
            # page's freed heap back once the page has gone.
            shown_by = web_processes(owner)
            self.assertTrue(shown_by, "no web process below the window process")
            self.assertTrue(all(maps_our_extension(p) for p in shown_by), "a web process lacks our extension")
            desktop.key("Escape")
            self.app.wait_no_window("select")
            # The window process and the engine's processes end with the last window.
            desktop.wait_until(lambda: not self.below(), 15, "no process below the tray process")
            self.assertFalse(os.path.exists(f"/proc/{owner}"))
            self.assertAlive()


if __name__ == "__main__":
    unittest.main()
