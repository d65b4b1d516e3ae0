"""Many captures in a row through the whole road, and what they leave behind.

Used by test_soak.py (a few captures, in CI) and bench/soak.py (the full run). Each capture
is a real Ctrl+Shift+S, a drag of a different size and place, and Enter on the card; every
picture is therefore distinct and can be found again among the saved files by its size.
"""

import glob
import io
import os
import re
import subprocess
import time

from PIL import Image

import desktop
from common import max_difference


def descendants(pid):
    """The pids of every process below `pid`, read from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The name may hold spaces and parentheses; the fields after it do not.
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_rss_kib(pid):
    return rss_kib(pid) + sum(rss_kib(child) for child in descendants(pid))


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def shm_segments(pids):
    """[(shmid, bytes, attached, status)] of the System V segments that one of `pids` created."""
    out = subprocess.run(["ipcs", "-m", "-p"], capture_output=True, text=True).stdout
    mine = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[0].isdigit() and int(fields[2]) in pids:
            mine.add(fields[0])
    segments = []
    for line in subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout.splitlines():
        fields = line.split()
        if len(fields) >= 6 and fields[1] in mine:
            segments.append((int(fields[1]), int(fields[4]), int(fields[5]), " ".join(fields[6:])))
    return segments


def memory_kib(pid):
    """The program's own resident memory by kind: anonymous, file-backed, shared."""
    figures = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(("RssAnon:", "RssFile:", "RssShmem:")):
                    figures[line.split(":")[0][3:].lower()] = int(line.split()[1])
    except OSError:
        pass
    return figures


class Figures:
    """What one process tree holds while idle."""

    def __init__(self, pid):
        self.helpers = descendants(pid)
        self.rss_kib = tree_rss_kib(pid)
        self.kinds = memory_kib(pid)
        # The drawing library keeps one shared-memory pool for its uploads to the X server
        # (64 MiB at most, shared with the server); the pages of it that uploads have
        # touched count as the program's resident memory, and their number depends on how
        # many uploads happened to overlap. The rest is the program's own.
        self.own_kib = self.rss_kib - self.kinds.get("shmem", 0)
        self.fds = open_fds(pid)
        self.shm = shm_segments({pid, *self.helpers})

    def __str__(self):
        kinds = ", ".join(f"{kind} {kib / 1024:.1f}" for kind, kib in self.kinds.items())
        shm = ", ".join(f"{size // 1024} KiB {status or 'attached'}" for _, size, _, status in self.shm) or "none"
        return (f"{self.rss_kib / 1024:.1f} MiB resident ({kinds}), {self.fds} open fds, "
                f"{len(self.helpers)} helper processes, shm segments: {shm}")


def program_windows(app):
    """The selection and card windows, mapped or not (the tray icon's own windows are not counted)."""
    return [w for w in app.windows(visible_only=False) if desktop.window_role(w) in ("select", "card")]


def settle(app, timeout=30):
    """Waits until the program idles with no window and no helper process, then measures it.

    The web engine's helper processes end with the last window; the resident memory is the
    lowest of a few samples a moment apart, as a page's freed memory goes back to the system."""
    desktop.wait_until(lambda: not program_windows(app), timeout, "no selection or card window")
    desktop.wait_until(lambda: not descendants(app.pid), timeout, "the web engine's processes to end")
    # The program hands freed memory back 3 s after its last window has gone.
    time.sleep(4)
    samples = []
    for _ in range(4):
        samples.append(Figures(app.pid))
        time.sleep(0.5)
    return min(samples, key=lambda f: f.own_kib)


def selection(i, screen_w, screen_h):
    """The i-th drag: a different size for every i, at a place that moves around."""
    w = 200 + (i * 7) % 600 + i // 86
    h = 120 + (i * 13) % 400
    x = 40 + (i * 37) % max(1, screen_w - w - 80)
    y = 40 + (i * 53) % max(1, screen_h - h - 80)
    return x, y, w, h


def wait_painted(point, expected, what, timeout=15):
    desktop.wait_until(lambda: max_difference(desktop.screenshot().getpixel(point), expected) <= 2,
                       timeout, what, interval=0.05)


def wait_crop_on_card(card, screen, selection, timeout=15):
    """Waits until the card shows the crop: its middle pixel, give or take a pixel of rounding."""
    x, y, w, h = selection
    left, top, _, _ = desktop.geometry(card)
    # The canvas sits inside the 1 px border and 10 px padding, centred in a stage that is
    # 338 px wide at least and 2 px smaller than a crop that fills it.
    canvas_left = left + 11 + max(0, (338 - w) / 2)
    point = (round(canvas_left + w // 2), top + 11 + h // 2)
    candidates = [screen.getpixel((x + w // 2 + dx, y + h // 2 + dy)) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]

    def shown():
        pixel = desktop.screenshot().getpixel(point)
        return any(max_difference(pixel, c) <= 2 for c in candidates)

    desktop.wait_until(shown, timeout, "the crop on the card", interval=0.05)


def wait_gone(area, screen, timeout=10):
    """Waits until the screen shows the known picture again where a closed window was.

    The window manager takes the frame of a closed window down a moment after the window
    itself; a capture started in that moment would picture what is left of it."""
    x, y, w, h = area
    points = [(x + w // 2, y + h // 2), (x + 5, y + 5), (x + w - 5, y + h - 5)]

    def gone():
        shot = desktop.screenshot()
        return all(shot.getpixel(p) == screen.getpixel(p) for p in points)

    desktop.wait_until(gone, timeout, "the closed window to leave the screen", interval=0.05)


def capture_and_copy(app, screen, i):
    """One whole road: hotkey, drag, Enter. Returns the selection (x, y, w, h)."""
    try:
        return walk_the_road(app, screen, i)
    except desktop.Timeout as timeout:
        raise AssertionError(f"capture {i}: {timeout}; the program's stderr: {app.stderr()!r}") from None


def open_card(app, screen, area):
    """Ctrl+Shift+S and a drag over `area` (x, y, w, h): the card shows the crop and takes the keys."""
    x, y, w, h = area
    desktop.key("ctrl+shift+s")
    app.wait_window("select")
    centre = (x + w // 2, y + h // 2)
    wait_painted(centre, tuple(round(c * 0.65) for c in screen.getpixel(centre)), "the frozen screen")
    desktop.drag(x, y, x + w, y + h, steps=4)
    card = app.wait_window("card")
    wait_crop_on_card(card, screen, area)
    desktop.wait_until(lambda: desktop.active_window() == card, 5, "the card to take the keys")
    return card


def walk_the_road(app, screen, i):
    x, y, w, h = selection(i, *screen.size)
    card = open_card(app, screen, (x, y, w, h))
    card_area = desktop.geometry(card)
    desktop.key("Return")
    app.wait_no_window("card")
    wait_gone(card_area, screen)
    return x, y, w, h


def saved_pictures(home):
    return sorted(glob.glob(os.path.join(home, "Pictures", "Vellumark", "*")))


def check_saved(testcase, home, screen, selections):
    """Every selection saved once, as the crop of the known screen; the clipboard holds the last."""
    saved = saved_pictures(home)
    testcase.assertTrue(all(re.fullmatch(r"Vellumark-\d+(-\d+)?\.png", os.path.basename(p)) for p in saved),
                        saved)
    by_size = {}
    for path in saved:
        with Image.open(path) as picture:
            by_size.setdefault(picture.size, []).append(path)
    expected_sizes = [(w, h) for _, _, w, h in selections]
    testcase.assertEqual(len(saved), len(selections), "one file per capture")
    testcase.assertEqual(sorted(by_size), sorted(expected_sizes), "every picture saved once")
    for x, y, w, h in selections:
        with Image.open(by_size[(w, h)][0]) as picture:
            picture = picture.convert("RGB")
            for px, py in ((0, 0), (w - 1, h - 1), (w // 2, h // 3)):
                testcase.assertEqual(picture.getpixel((px, py)), screen.getpixel((x + px, y + py)),
                                     f"pixel {(px, py)} of the {w}x{h} picture")
    last = by_size[expected_sizes[-1]][0]
    pasted = Image.open(io.BytesIO(desktop.clipboard("image/png"))).convert("RGBA")
    with Image.open(last) as picture:
        testcase.assertEqual(pasted.tobytes(), picture.convert("RGBA").tobytes(), "the clipboard holds the last")
    return last


WARM_UP = 3


def run(app, screen, captures, report=print):
    """Warms up, measures idle, runs `captures` more captures, measures idle again.

    Returns (cold, warm, after, selections)."""
    cold = settle(app)
    # The first window loads the web engine's libraries into the program, the engine opens
    # the files it watches memory pressure with, and the drawing library keeps a shared
    # memory pool for uploads to the X server: all once. The idle figure that later
    # captures must return to is the one after a few captures.
    selections = [capture_and_copy(app, screen, i) for i in range(WARM_UP)]
    warm = settle(app)
    started = time.monotonic()
    for i in range(WARM_UP, WARM_UP + captures):
        selections.append(capture_and_copy(app, screen, i))
        done = i - WARM_UP + 1
        if done % 25 == 0:
            report(f"  {done} captures, {time.monotonic() - started:.0f} s")
    after = settle(app)
    report(f"cold idle:   {cold}")
    report(f"warm idle:   {warm}")
    report(f"after {captures}: {after}")
    growth = (after.rss_kib - warm.rss_kib) / warm.rss_kib * 100
    own_growth = (after.own_kib - warm.own_kib) / warm.own_kib * 100
    report(f"resident memory {warm.rss_kib / 1024:.1f} -> {after.rss_kib / 1024:.1f} MiB ({growth:+.1f} %); "
           f"without the upload pool {warm.own_kib / 1024:.1f} -> {after.own_kib / 1024:.1f} MiB "
           f"({own_growth:+.1f} %); "
           f"{(time.monotonic() - started) / captures:.2f} s a capture")
    return cold, warm, after, selections
