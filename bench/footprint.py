#!/usr/bin/python3
"""Start-up time and memory of the whole process tree of vellumark.

    tests/with-display.sh --size 3840x2160 -- bench/footprint.py [build/vellumark] [CAPTURES]

Reports: the time from exec to the tray icon being registered, the tree's resident
memory idle, its peak during captures, and again idle a few seconds after the last of
CAPTURES captures (hotkey, painted overlay, Esc) has closed.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import desktop  # noqa: E402
from tree_memory import PeakSampler, tree_rss_kib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    executable = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "vellumark")
    captures = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    tray = desktop.TrayHost()
    start = time.monotonic()
    app = desktop.Vellumark(executable)
    tray.item(timeout=30)
    startup = time.monotonic() - start
    time.sleep(2)
    idle = tree_rss_kib(app.pid)

    try:
        with PeakSampler(app.pid) as sampler:
            for _ in range(captures):
                desktop.key("ctrl+shift+s")
                app.wait_window("select", timeout=30)
                desktop.wait_until(desktop.selection_takes_keys, 30, "the selection window to take the keys")
                desktop.key("Escape")
                app.wait_no_window("select", timeout=30)
    except BaseException:
        app.stop()
        tray.stop()
        raise
    time.sleep(4)
    after = tree_rss_kib(app.pid)
    width, height = desktop.run("xdpyinfo").stdout.decode().split("dimensions:")[1].split()[0].split("x")
    print(f"screen {width}x{height}")
    print(f"start-up to tray icon     {startup * 1000:8.0f} ms")
    print(f"idle, process tree        {idle / 1024:8.1f} MiB")
    print(f"peak during {captures} captures   {sampler.peak / 1024:8.1f} MiB")
    print(f"idle after the captures   {after / 1024:8.1f} MiB")
    app.stop()
    tray.stop()


if __name__ == "__main__":
    main()
