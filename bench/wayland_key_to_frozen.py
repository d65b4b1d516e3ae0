"""From the compositor's key binding to the frozen screen on Wayland, beside grim's grab of
the same output, in one run, and the resident memory of Vellumark's process tree: idle at
start, at its peak during the captures, and idle again after them. Runs inside
tests/with-wayland.sh (headless sway):

    wayland_key_to_frozen.py VELLUMARK RUNS

The key goes in through the compositor from a keyboard that stays (the tests' own, which
tells when the key went down), with the pointer on the output; sway's binding runs
`vellumark --capture`, and the moment is the frozen screen's first frame, as Vellumark's
trace marks it (all clocks are CLOCK_MONOTONIC). The first capture is read back with grim:
the output must show its own picture dimmed. Medians of RUNS, with the steps between:
the running instance asked (`capture`), the output's copy asked (`grab`), and shown.
"""

import io
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree_memory import tree_rss_kib  # noqa: E402
from trace_marks import marks as trace_marks  # noqa: E402

executable, runs = sys.argv[1], int(sys.argv[2])
home = tempfile.mkdtemp(prefix="vm-bench-")
trace = os.path.join(home, "trace")
env = dict(os.environ, HOME=home, VELLUMARK_TRACE=trace)
tools = os.path.join(os.path.dirname(os.path.abspath(executable)), "tests", "wayland")
keyboard = subprocess.Popen([os.path.join(tools, "wayland_keyboard")], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
pointer = subprocess.Popen([os.path.join(tools, "wayland_pointer")], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)


def tell(tool, line):
    tool.stdin.write(line + "\n")
    tool.stdin.flush()
    answer = tool.stdout.readline().split()
    if not answer or answer[0] != "ok":
        sys.exit(f"the tests' input tool cannot do {line}: {answer}")
    return answer


app = subprocess.Popen([executable], env=env, stderr=subprocess.DEVNULL)
bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]
subprocess.run(["swaymsg", f"bindsym Ctrl+Shift+s exec env DBUS_SESSION_BUS_ADDRESS='{bus}' HOME='{home}' "
                           f"{executable} --capture"], check=True, capture_output=True)
time.sleep(3)  # up, and the window process started


def tree_rss_mib():
    return tree_rss_kib(app.pid) / 1024


idle_at_start = tree_rss_mib()
peak = idle_at_start


def marks(name):
    return trace_marks(trace, name)


def grab():
    return Image.open(io.BytesIO(subprocess.run(["grim", "-t", "ppm", "-o", "HEADLESS-1", "-"], check=True,
                                                capture_output=True).stdout)).convert("RGB")


live = grab()
tell(pointer, f"move {live.width // 2} {live.height // 2}")
steps = {"capture": [], "grab": []}
key_to_frozen = []
for run in range(runs + 1):
    before = {name: len(marks(name)) for name in ["frozen screen shown", *steps]}
    pressed = int(tell(keyboard, "press ctrl+shift+s")[1])
    before_shown = before["frozen screen shown"]
    deadline = time.monotonic() + 10
    while len(marks("frozen screen shown")) == before_shown and time.monotonic() < deadline:
        time.sleep(0.001)
    shown = marks("frozen screen shown")
    if len(shown) == before_shown:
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
        for name, times in steps.items():
            seen = marks(name)
            if len(seen) > before[name]:
                times.append((seen[before[name]] - pressed) / 1e6)
    time.sleep(0.7)  # the page has taken over by now
    peak = max(peak, tree_rss_mib())
    tell(keyboard, "press Escape")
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
for tool in (keyboard, pointer):
    tool.stdin.close()
    tool.wait(10)
key = statistics.median(key_to_frozen)
reference = statistics.median(grim)
for name, times in steps.items():
    if times:
        print(f"  key -> {name:<22}{statistics.median(times):7.1f} ms")
print(f"  key -> frozen screen shown   {key:7.1f} ms")
print(f"  grim -t ppm -o HEADLESS-1    {reference:7.1f} ms")
print(f"  ratio                        {key / reference:7.2f}")
print(f"  memory of the process tree: idle {idle_at_start:.1f} MiB, peak {peak:.1f} MiB, "
      f"idle after the captures {idle_after:.1f} MiB")
