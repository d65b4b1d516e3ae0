"""From the compositor's key binding to the frozen screen on Wayland, beside grim's grab of
the same output, in one run, and the resident memory of Vellumark's process tree: idle at
start, at its peak during the captures, and idle again after them. Runs inside
tests/with-wayland.sh (headless sway):

    wayland_key_to_frozen.py VELLUMARK RUNS

The key goes in through the compositor (wtype), sway's binding runs `vellumark --capture`,
and the moment is the frozen screen's first frame, as Vellumark's trace marks it (both
clocks are CLOCK_MONOTONIC). The first capture is read back with grim: the output must
show its own picture dimmed. Medians of RUNS.
"""

import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

executable, runs = sys.argv[1], int(sys.argv[2])
home = tempfile.mkdtemp(prefix="vm-bench-")
trace = os.path.join(home, "trace")
env = dict(os.environ, HOME=home, VELLUMARK_TRACE=trace)
keyboard = subprocess.Popen(["wtype", "-s", "3600000", "-k", "F24"])  # a session's keyboard
app = subprocess.Popen([executable], env=env, stderr=subprocess.DEVNULL)
bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]
subprocess.run(["swaymsg", f"bindsym Ctrl+Shift+s exec env DBUS_SESSION_BUS_ADDRESS='{bus}' HOME='{home}' "
                           f"{executable} --capture"], check=True, capture_output=True)
time.sleep(3)  # up, and the window process started


def tree_rss_mib():
    out = subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "process_tree_rss"),
                          str(app.pid)], capture_output=True, text=True).stdout.strip()
    return int(out or 0) / 1024


idle_at_start = tree_rss_mib()
peak = idle_at_start


def marks(name):
    try:
        with open(trace) as f:
            return [int(line.split(" ", 1)[0]) for line in f if line.rstrip("\n").endswith(" " + name)]
    except FileNotFoundError:
        return []


def grab():
    return Image.open(io.BytesIO(subprocess.run(["grim", "-t", "ppm", "-o", "HEADLESS-1", "-"], check=True,
                                                capture_output=True).stdout)).convert("RGB")


live = grab()
key_to_frozen = []
for run in range(runs + 1):
    before = len(marks("frozen screen shown"))
    pressed = time.monotonic_ns()
    subprocess.run(["wtype", "-M", "ctrl", "-M", "shift", "-k", "s", "-m", "shift", "-m", "ctrl"], check=True)
    deadline = time.monotonic() + 10
    while len(marks("frozen screen shown")) == before and time.monotonic() < deadline:
        time.sleep(0.001)
    shown = marks("frozen screen shown")
    if len(shown) == before:
        sys.exit("no frozen screen within 10 s")
    if run == 0:
        # Read back once: the output's own picture, dimmed as the page dims it.
        seen = grab()
        for point in ((10, 10), (live.width // 3, live.height // 2), (live.width - 5, live.height - 5)):
            want = tuple((c * 166 + 127) // 255 for c in live.getpixel(point))
            if max(abs(a - b) for a, b in zip(seen.getpixel(point), want)) > 2:
                sys.exit(f"the output does not show the frozen, dimmed picture at {point}")
    else:  # the first capture starts the window process's pages: not counted
        key_to_frozen.append((shown[-1] - pressed) / 1e6)
    time.sleep(0.7)  # the page has taken over by now
    peak = max(peak, tree_rss_mib())
    subprocess.run(["wtype", "-k", "Escape"], check=True)
    time.sleep(1.5)

grim = []
for _ in range(runs):
    started = time.monotonic_ns()
    subprocess.run(["grim", "-t", "ppm", "-o", "HEADLESS-1", os.path.join(home, "grim.ppm")], check=True)
    grim.append((time.monotonic_ns() - started) / 1e6)

time.sleep(5)
idle_after = tree_rss_mib()
app.terminate()
app.wait(10)
keyboard.kill()
key = statistics.median(key_to_frozen)
reference = statistics.median(grim)
print(f"  key -> frozen screen shown   {key:7.1f} ms")
print(f"  grim -t ppm -o HEADLESS-1    {reference:7.1f} ms")
print(f"  ratio                        {key / reference:7.2f}")
print(f"  memory of the process tree: idle {idle_at_start:.1f} MiB, peak {peak:.1f} MiB, "
      f"idle after the captures {idle_after:.1f} MiB")
