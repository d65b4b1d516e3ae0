"""From `vellumark --capture` to the frozen screen on KDE Plasma (KWin), beside KWin's own
grab of the same output through ScreenShot2, in one run. Runs inside tests/with-kwin.sh
with Vellumark's desktop entry installed and the tests' screen reader allowed:

    kwin_capture_to_frozen.py VELLUMARK KWIN_SCREEN RUNS

The command is what a custom shortcut runs; the moment is the frozen screen's first frame,
as Vellumark's trace marks it (both clocks are CLOCK_MONOTONIC). The bare grab is the
reader's whole process: the ScreenShot2 call, the pipe read and a PPM written. The first
capture is read back: the output must show its own picture dimmed. Each capture is paired
with a bare grab right after it, so that both see the same load on a shared machine:
medians of RUNS, and the median of the pairs' ratios.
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
from trace_marks import marks as trace_marks  # noqa: E402

executable, reader, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
home = tempfile.mkdtemp(prefix="vm-bench-")
trace = os.path.join(home, "trace")
env = dict(os.environ, HOME=home, VELLUMARK_TRACE=trace)
app = subprocess.Popen([executable], env=env, stderr=subprocess.DEVNULL)
time.sleep(3)  # up, and the window process started


def marks(name):
    return trace_marks(trace, name)


def grab():
    return Image.open(io.BytesIO(subprocess.run([reader, "Virtual-0"], check=True,
                                                capture_output=True).stdout)).convert("RGB")


def key(code):
    subprocess.run([os.environ["KWIN_INPUT"]], input=f"key {code}\n", text=True, check=True, capture_output=True)


subprocess.run([os.environ["KWIN_INPUT"]], input="move 960 540\n", text=True, check=True, capture_output=True)
live = grab()
to_frozen, bare = [], []
for run in range(runs + 1):
    before = len(marks("frozen screen shown"))
    started = time.monotonic_ns()
    subprocess.run([executable, "--capture"], env=env, check=True)
    deadline = time.monotonic() + 20
    while len(marks("frozen screen shown")) == before and time.monotonic() < deadline:
        time.sleep(0.001)
    shown = marks("frozen screen shown")
    if len(shown) == before:
        sys.exit("no frozen screen within 20 s")
    if run == 0:
        seen = grab()
        for point in ((10, 10), (live.width // 3, live.height // 2), (live.width - 5, live.height - 5)):
            want = tuple((c * 166 + 127) // 255 for c in live.getpixel(point))
            if max(abs(a - b) for a, b in zip(seen.getpixel(point), want)) > 2:
                sys.exit(f"the output does not show the frozen, dimmed picture at {point}")
    time.sleep(1.5)  # the page has taken over by now
    key(1)  # Esc
    time.sleep(1.5)
    if run == 0:  # the first capture starts the window process's pages: not counted
        continue
    to_frozen.append((shown[-1] - started) / 1e6)
    started = time.monotonic_ns()
    subprocess.run([reader, "Virtual-0"], check=True, stdout=subprocess.DEVNULL)
    bare.append((time.monotonic_ns() - started) / 1e6)

app.terminate()
app.wait(10)
ours = statistics.median(to_frozen)
reference = statistics.median(bare)
print(f"  vellumark --capture -> frozen screen shown   {ours:7.1f} ms")
print(f"  ScreenShot2 CaptureScreen (kwin_screen)      {reference:7.1f} ms")
print(f"  ratio of the medians                         {ours / reference:7.2f}")
print(f"  median of the paired ratios                  "
      f"{statistics.median(a / b for a, b in zip(to_frozen, bare)):7.2f}")
