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

from gi.repository import Gio, GLib

executable, runs = sys.argv[1], int(sys.argv[2])
BUS = Gio.bus_get_sync(Gio.BusType.SESSION)
subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.impl.portal.PermissionStore", "-o",
                "/org/freedesktop/impl/portal/PermissionStore", "-m",
                "org.freedesktop.impl.portal.PermissionStore.SetPermission", "screenshot", "true", "screenshot", "",
                "['yes']"], check=True, capture_output=True)


def portal_call():
    """Milliseconds from the portal's Screenshot call to its answer; the file is removed."""
    token = f"bench{time.monotonic_ns()}"
    sender = BUS.get_unique_name()[1:].replace(".", "_")
    handle = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
    loop = GLib.MainLoop()
    answer = {}

    def on_response(_bus, _sender, _path, _interface, _signal, parameters):
        answer["code"], answer["results"] = parameters.unpack()
        answer["at"] = time.monotonic_ns()
        loop.quit()
    subscription = BUS.signal_subscribe("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request",
                                        "Response", handle, None, Gio.DBusSignalFlags.NONE, on_response)
    started = time.monotonic_ns()
    BUS.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                  "org.freedesktop.portal.Screenshot", "Screenshot",
                  GLib.Variant("(sa{sv})", ("", {"handle_token": GLib.Variant("s", token),
                                                  "interactive": GLib.Variant("b", False)})),
                  GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 20000, None)
    GLib.timeout_add(20000, loop.quit)
    loop.run()
    BUS.signal_unsubscribe(subscription)
    if answer.get("code") != 0:
        sys.exit(f"the portal's screenshot failed: {answer}")
    os.unlink(GLib.filename_from_uri(answer["results"]["uri"])[0])
    return (answer["at"] - started) / 1e6


portal_call()  # the portal started
to_shown, bare, to_picture = [], [], []
for run in range(runs):
    home = tempfile.mkdtemp(prefix="vm-bench-")
    trace = os.path.join(home, "trace")
    env = dict(os.environ, HOME=home, VELLUMARK_TRACE=trace)
    app = subprocess.Popen([executable], env=env, stderr=subprocess.DEVNULL)
    time.sleep(2.5)  # up, with its portal question ready

    def marks(name):
        try:
            with open(trace) as f:
                return [int(line.split(" ", 1)[0]) for line in f if line.rstrip("\n").endswith(" " + name)]
        except FileNotFoundError:
            return []
    started = time.monotonic_ns()
    subprocess.run([executable, "--capture"], env=env, check=True)
    deadline = time.monotonic() + 20
    while not marks("painted select") and time.monotonic() < deadline:
        time.sleep(0.002)
    if not marks("painted select"):
        sys.exit("no selection within 20 s")
    to_shown.append((marks("painted select")[0] - started) / 1e6)
    to_picture.append((marks("portal answered")[0] - started) / 1e6)
    app.terminate()
    app.wait(10)
    time.sleep(1)
    bare.append(portal_call())

print(f"  vellumark --capture -> selection shown       {statistics.median(to_shown):7.1f} ms")
print(f"    of which: -> the portal's answer           {statistics.median(to_picture):7.1f} ms")
print(f"  the portal's Screenshot call alone           {statistics.median(bare):7.1f} ms")
print(f"  ratio of the medians                         {statistics.median(to_shown) / statistics.median(bare):7.2f}")
print(f"  median of the paired ratios                  "
      f"{statistics.median(a / b for a, b in zip(to_shown, bare)):7.2f}")
