#!/usr/bin/python3
"""The memory of Vellumark's process tree along one capture at 3840x2160, process by
process, resident (RSS) and proportional (PSS, which counts shared pages once):

    tests/with-display.sh --size 3840x2160 -- bench/memory_road.py [build/vellumark]

The road: idle; Ctrl+Shift+S and the selection shown; a 2500 x 1300 drag and the card
open; Enter, the card closed and things settled. Sampling every 50 ms all along gives the
tree's peak RSS. After Enter the picture must still paste exactly as saved.

A second table tells, for each moment and process, what holds the memory, from
/proc/PID/smaps: the web engine's own libraries, the GL driver that the engine's EGL
display loads, other libraries and programs, glibc's main heap, other anonymous memory
(large blocks, the engine's own allocator, stacks) and shared memory.
"""

import glob
import io
import os
import sys
import time

from PIL import Image, ImageChops

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import desktop  # noqa: E402
from tree_memory import PeakSampler  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


# What holds a mapping, from its name in /proc/PID/smaps; the first match counts.
HOLDERS = [
    ("engine", ("libwebkit2gtk", "libjavascriptcoregtk")),
    ("GL", ("libLLVM", "_dri.so", "libgallium", "libEGL", "libGLX", "libGL.", "libglapi", "libepoxy")),
    ("shared", ("/SYSV", "/memfd:", "/dev/shm/")),
    ("heap", ("[heap]",)),
]


def holder(name):
    for kind, marks in HOLDERS:
        if any(mark in name for mark in marks):
            return kind
    return "libs" if name.startswith("/") else "anon"


def memory(pid):
    """RSS and PSS of one process, and its PSS by what holds it, all in KiB."""
    rss, pss, held = 0, 0, {}
    name = ""
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                first = line.split(maxsplit=5)
                if "-" in first[0] and not first[0].endswith(":"):
                    name = first[5].strip() if len(first) > 5 else ""
                elif first[0] == "Rss:":
                    rss += int(first[1])
                elif first[0] == "Pss:":
                    pss += int(first[1])
                    kind = holder(name)
                    held[kind] = held.get(kind, 0) + int(first[1])
    except OSError:
        pass
    return rss, pss, held


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
    except OSError:
        return "?"
    return {"vellumark": "tray", "vellumark-windo": "window", "WebKitWebProces": "web",
            "WebKitNetworkPr": "network"}.get(name, name)


def moment(pid):
    """Per kind of process: RSS, PSS (KiB), how many, and PSS by what holds it."""
    kinds = {}
    for p in {pid} | set(desktop.process_tree(pid)):
        rss, pss, own = memory(p)
        kind = process_name(p)
        old = kinds.get(kind, (0, 0, 0, {}))
        held = dict(old[3])
        for what, kib in own.items():
            held[what] = held.get(what, 0) + kib
        kinds[kind] = (old[0] + rss, old[1] + pss, old[2] + 1, held)
    return kinds


def main():
    executable = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "vellumark")
    tray = desktop.TrayHost()
    app = desktop.Vellumark(executable)
    tray.item(timeout=30)
    time.sleep(3)
    rows = [("idle", moment(app.pid))]

    with PeakSampler(app.pid) as sampler:
        desktop.key("ctrl+shift+s")
        app.wait_window("select", timeout=30)
        desktop.wait_until(desktop.selection_takes_keys, 30, "the selection window to take the keys")
        time.sleep(1)
        rows.append(("selection shown", moment(app.pid)))
        desktop.drag(600, 400, 3100, 1700)
        app.wait_window("card", timeout=30)
        time.sleep(2)
        rows.append(("card open", moment(app.pid)))
        desktop.key("Return")
        app.wait_no_window(timeout=30)
        time.sleep(6)  # the window process has ended and the tray has handed back its heap
        rows.append(("after Enter", moment(app.pid)))
    saved = sorted(glob.glob(os.path.join(app.home, "Pictures", "Vellumark", "*.png")))
    pasted = Image.open(io.BytesIO(desktop.clipboard("image/png"))).convert("RGB")
    exact = bool(saved) and ImageChops.difference(pasted, Image.open(saved[-1]).convert("RGB")).getbbox() is None
    app.stop()
    tray.stop()

    kinds = ["tray", "window", "web", "network"]
    print(f"{'moment':<16}" + "".join(f"{k + ' RSS':>13}" for k in kinds) + f"{'tree RSS':>11}{'tree PSS':>11}  MiB")
    for name, values in rows:
        cells = "".join((f"{values[k][0] / 1024:10.0f}" + (f" x{values[k][2]}" if values[k][2] > 1 else "   "))
                        if k in values else f"{'-':>13}" for k in kinds)
        rss = sum(v[0] for v in values.values()) / 1024
        pss = sum(v[1] for v in values.values()) / 1024
        print(f"{name:<16}{cells}{rss:11.0f}{pss:11.0f}")
    what = [kind for kind, _ in HOLDERS[:2]] + ["libs", "heap", "anon", "shared"]
    print(f"\n{'PSS by holder':<30}" + "".join(f"{w:>8}" for w in what) + "  MiB")
    for name, values in rows:
        for kind in kinds:
            if kind in values:
                held = values[kind][3]
                print(f"{name + ', ' + kind:<30}" + "".join(f"{held.get(w, 0) / 1024:8.1f}" for w in what))
    print(f"peak tree RSS, sampled every 50 ms: {sampler.peak / 1024:.0f} MiB")
    print(f"the picture pastes exactly as saved after Enter: {'yes' if exact else 'NO'}")


if __name__ == "__main__":
    main()
