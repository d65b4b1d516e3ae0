"""Soak: captures in a row through the whole road (Ctrl+Shift+S, a drag, Enter), and
nothing left behind: no window, no helper process, resident memory back within 10 % of the
idle figure, no more open file descriptors, no more shared-memory segments, every picture
saved once, the clipboard holding the last.

SOAK_CAPTURES sets the number (CI runs a few; bench/soak.py runs 200)."""

import os
import unittest

import desktop
import soak
from common import VellumarkTest, known_screen, put_on_screen, screen_size


class Soak(VellumarkTest):
    captures = int(os.environ.get("SOAK_CAPTURES", "20"))

    def setUp(self):
        self.screen = put_on_screen(known_screen(*screen_size()))
        super().setUp()

    def test_many_captures_leave_nothing_behind(self):
        cold, warm, after, selections = soak.run(self.app, self.screen, self.captures)
        self.assertEqual(soak.program_windows(self.app), [])
        self.assertEqual(after.helpers, [], "the web engine's processes ended with the last window")
        self.assertLessEqual(after.own_kib, warm.own_kib * 1.10,
                             f"resident memory back within 10 % of the idle figure: {warm} -> {after}")
        self.assertLessEqual(after.fds, warm.fds, f"open file descriptors: {warm} -> {after}")
        # The only segment an idle program keeps is the drawing library's upload pool: one,
        # 64 MiB at most, marked to go with the program. The screen grabs' own are gone.
        self.assertLessEqual(len(after.shm), 1, str(after))
        self.assertTrue(all(size <= 64 << 20 and "dest" in status for _, size, _, status in after.shm), str(after))
        soak.check_saved(self, self.app.home, self.screen, selections)
        self.assertEqual(self.app.stderr(), "")

        pid = self.app.pid
        self.tray.click("Quit Vellumark")
        self.assertEqual(self.app.wait_exit(), 0)
        # The X server lets go of a client's segments once it has seen the client leave.
        desktop.wait_until(lambda: not soak.shm_segments({pid}), 10, "no segment to outlive the program")


if __name__ == "__main__":
    unittest.main()
