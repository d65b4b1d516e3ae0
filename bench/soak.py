#!/usr/bin/python3
"""Soak: many captures in a row through the whole road (hotkey, drag, Enter) on a virtual
X server, and what they leave behind.

    tests/with-display.sh -- bench/soak.py [build/vellumark] [CAPTURES=200]

Reports the process tree's resident memory idle before the first capture, idle after
three warm-up captures and idle after CAPTURES more; the program's open file descriptors
and the System V shared-memory segments its processes created; and checks that no window
is left, that every picture was saved once and that the clipboard holds the last one.
Exits 1 when
one of these does not hold: resident memory more than 10 % above the warm idle figure
(counted without the drawing library's shared-memory pool for uploads to the X server,
whose touched pages vary with how uploads overlap; it is reported, and checked to stay one
segment of at most 64 MiB), more open file descriptors, a picture missing or doubled.
"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import desktop  # noqa: E402
import soak  # noqa: E402
from common import known_screen, put_on_screen, screen_size  # noqa: E402


def main():
    executable = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "vellumark")
    captures = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    check = unittest.TestCase()
    screen = put_on_screen(known_screen(*screen_size()))
    tray = desktop.TrayHost()
    app = desktop.Vellumark(executable)
    failed = False
    try:
        tray.item(timeout=30)
        started = time.monotonic()
        cold, warm, after, selections = soak.run(app, screen, captures, report=lambda line: print(line, flush=True))
        print(f"{len(selections)} captures ({soak.WARM_UP} to warm up) in {time.monotonic() - started:.0f} s")
        last = soak.check_saved(check, app.home, screen, selections)
        print(f"saved pictures: {len(soak.saved_pictures(app.home))}, each once; "
              f"clipboard holds the last ({os.path.basename(last)})")
        problems = []
        if after.own_kib > warm.own_kib * 1.10:
            problems.append("resident memory (without the upload pool) more than 10 % above the warm idle figure")
        if len(after.shm) > 1 or any(size > 64 << 20 for _, size, _, _ in after.shm):
            problems.append("more than the one upload pool of at most 64 MiB in shared memory")
        if after.fds > warm.fds:
            problems.append(f"open file descriptors grew from {warm.fds} to {after.fds}")
        if soak.program_windows(app):
            problems.append("a window is left")
        if app.stderr():
            problems.append("stderr: " + app.stderr())
        for problem in problems:
            print("FAIL:", problem)
        failed = bool(problems)
    except AssertionError as error:
        print("FAIL:", error)
        failed = True
    finally:
        pid = app.pid
        app.stop()
        tray.stop()
    # The X server lets go of a client's segments once it has seen the client leave.
    deadline = time.monotonic() + 10
    while soak.shm_segments({pid}) and time.monotonic() < deadline:
        time.sleep(0.1)
    left = soak.shm_segments({pid})
    print(f"after the program ended: {len(left)} shm segments of its own")
    sys.exit(1 if failed or left else 0)


if __name__ == "__main__":
    main()
