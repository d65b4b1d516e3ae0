"""From `vellumark --capture` to the frozen screen on GNOME Shell, beside the screenshot
portal's call alone, in one run. Runs inside tests/with-gnome.sh:

    gnome_capture_to_shown.py VELLUMARK RUNS

GNOME has no layer shell: the frozen screen is the selection's own window, fullscreen on
the monitor, and the moment is its page's first paint there, as Vellumark's trace marks it
(both clocks are CLOCK_MONOTONIC). The command is what GNOME's custom shortcut runs. The
bare grab is the portal's Screenshot call, from the question to the answer that names the
file. Each run starts Vellumark afresh (GNOME's remote-desktop keys, the only way to press
Esc here, are unreliable headless), after which the window process starts with the
capture, as on a first capture. The portal stays up between runs, as in a session. Each
capture is paired with a bare grab right after it: medians of RUNS, and the median of the
pairs' ratios.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wayland"))
from gnome_portal import screenshot, set_screenshot_permission  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from trace_marks import marks as trace_marks  # noqa: E402

executable, runs = sys.argv[1], int(sys.argv[2])
set_screenshot_permission("yes")


def portal_call():
    """Milliseconds from the portal's Screenshot call to its answer; the file is removed."""
    path, took = screenshot()
    os.unlink(path)
    return took


portal_call()  # the portal started
to_shown, bare, to_picture, to_frozen, after_answer = [], [], [], [], []
for run in range(runs):
    home = tempfile.mkdtemp(prefix="vm-bench-")
    trace = os.path.join(home, "trace")
    env = dict(os.environ, HOME=home, VELLUMARK_TRACE=trace)
    app = subprocess.Popen([executable], env=env, stderr=subprocess.DEVNULL)
    time.sleep(2.5)  # up, with its portal question ready

    def marks(name):
        return trace_marks(trace, name)
    started = time.monotonic_ns()
    subprocess.run([executable, "--capture"], env=env, check=True)
    deadline = time.monotonic() + 20
    while not marks("painted select") and time.monotonic() < deadline:
        time.sleep(0.002)
    if not marks("painted select"):
        sys.exit("no selection within 20 s")
    to_shown.append((marks("painted select")[0] - started) / 1e6)
    to_picture.append((marks("portal answered")[0] - started) / 1e6)
    if not marks("frozen screen shown"):
        sys.exit("no frozen screen")
    to_frozen.append((marks("frozen screen shown")[0] - started) / 1e6)
    after_answer.append((marks("frozen screen shown")[0] - marks("portal answered")[0]) / 1e6)
    app.terminate()
    app.wait(10)
    time.sleep(1)
    bare.append(portal_call())

print(f"  vellumark --capture -> the portal's answer   {statistics.median(to_picture):7.1f} ms")
print(f"  vellumark --capture -> frozen screen shown   {statistics.median(to_frozen):7.1f} ms")
print(f"  the portal's answer -> frozen screen shown    {statistics.median(after_answer):7.1f} ms")
print(f"  vellumark --capture -> selection page shown  {statistics.median(to_shown):7.1f} ms")
print(f"  the portal's Screenshot call alone           {statistics.median(bare):7.1f} ms")
print(f"  ratio of the medians (frozen screen)         {statistics.median(to_frozen) / statistics.median(bare):7.2f}")
print(f"  median of the paired ratios                  "
      f"{statistics.median(a / b for a, b in zip(to_frozen, bare)):7.2f}")
