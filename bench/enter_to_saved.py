#!/usr/bin/python3
"""Enter on the card to the picture saved, on the whole road, for selections of a few sizes.

    tests/with-display.sh --size 3840x2160 -- bench/enter_to_saved.py [build/vellumark] [RUNS=5]

For each selection size (up to the whole screen) it captures with Ctrl+Shift+S, drags the
selection, waits for the card, presses Enter and waits for the saved file to appear. The
program runs with VELLUMARK_TRACE, so the time splits into: the page's canvas export (Enter
to the copy_png call leaving the page), the call reaching the program and copy_png itself
(decode, clipboard, bitmap, save). Medians in ms.
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import desktop  # noqa: E402
import soak  # noqa: E402
from common import known_screen, put_on_screen, screen_size  # noqa: E402


def marks(path, since_ns):
    found = {}
    with open(path) as f:
        for line in f:
            at, _, name = line.rstrip("\n").partition(" ")
            if int(at) >= since_ns and name not in found:
                found[name] = int(at)
    return found


def card_ready(trace, since_ns):
    """Whether the card's page has its picture: take_shot answered, and a draw after it."""
    answered = marks(trace, since_ns).get("page answer take_shot card")
    return answered is not None and "drawn card" in marks(trace, answered)


def one(app, screen, trace, x, y, w, h):
    start = time.monotonic_ns()
    desktop.key("ctrl+shift+s")
    app.wait_window("select")
    centre = (x + w // 2, y + h // 2)
    soak.wait_painted(centre, tuple(round(c * 0.65) for c in screen.getpixel(centre)), "the frozen screen")
    desktop.drag(x, y, x + w, y + h, steps=4)
    card = app.wait_window("card")
    desktop.wait_until(lambda: desktop.active_window() == card, 10, "the card to take the keys")
    # The window can be up before its page has loaded; a key pressed then is lost.
    desktop.wait_until(lambda: card_ready(trace, start), 30, "the card's page to draw its picture")
    before = set(soak.saved_pictures(app.home))
    enter = time.monotonic_ns()
    desktop.key("Return")
    try:
        desktop.wait_until(lambda: set(soak.saved_pictures(app.home)) - before, 30, "the saved picture",
                           interval=0.002)
    except desktop.Timeout:
        raise AssertionError(f"no picture saved; windows {app.windows()}, stderr {app.stderr()!r}, "
                             f"files {os.listdir(app.home)}") from None
    saved = time.monotonic_ns()
    app.wait_no_window("card")
    m = marks(trace, enter)
    stages = {"Enter to saved": saved - enter}
    sent, called, answered = (m.get("page call copy_png card"), m.get("call copy_png"), m.get("answered copy_png"))
    if sent and called and answered:
        stages["canvas export (Enter to the call leaving the page)"] = sent - enter
        stages["the call reaching the program"] = called - sent
        stages["copy_png (decode, clipboard, bitmap, save)"] = answered - called
    return {k: v / 1e6 for k, v in stages.items()}


def place(width, height, w, h, run):
    return max(0, (width - w) // 2 + run), (height - h) // 2


def main():
    executable = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "vellumark")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    width, height = screen_size()
    screen = put_on_screen(known_screen(width, height))
    tray = desktop.TrayHost()
    trace = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"enter-to-saved-{os.getpid()}.trace")
    app = desktop.Vellumark(executable, env={"VELLUMARK_TRACE": trace})
    try:
        tray.item(timeout=30)
        sizes = [(640, 400), (1280, 720), (1920, 1080), (width, height)]
        for w, h in dict.fromkeys(s for s in sizes if s[0] <= width and s[1] <= height):
            # A picture copied again is not saved again, so every run takes a different one.
            results = [one(app, screen, trace, *place(width, height, w, h, run), w - run, h) for run in range(runs)]
            print(f"selection {w}x{h} on a {width}x{height} screen, medians of {runs} runs (ms)")
            for stage in results[0]:
                values = [r[stage] for r in results if stage in r]
                print(f"  {stage:<52} {statistics.median(values):8.1f}")
            sys.stdout.flush()
    finally:
        app.stop()
        tray.stop()
        if os.path.exists(trace):
            os.unlink(trace)


if __name__ == "__main__":
    main()
