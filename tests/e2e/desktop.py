"""Drives the real desktop of an end-to-end test as a user and other programs would.

The test runs inside tests/with-display.sh: DISPLAY is a private X server with openbox
and a D-Bus session. Input goes through XTest (xdotool), the screen is read with
ImageMagick's import, the clipboard with xclip, the tray with gdbus.
"""

import io
import os
import re
import signal
import subprocess
import tempfile
import time

from PIL import Image

IMPORT = "/usr/bin/import"  # ImageMagick; /usr/local/bin may hold a stand-in


class Timeout(AssertionError):
    pass


def wait_until(condition, timeout, what, interval=0.05):
    """Polls `condition` until it returns something true; fails with `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run(*args, check=True, input=None, timeout=30):
    result = subprocess.run(args, capture_output=True, input=input, timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} failed ({result.returncode}): "
                             f"{result.stderr.decode(errors='replace')}")
    return result


def xdotool(*args, check=True):
    command = ["xdotool", *map(str, args)]
    # A search walks the whole window tree; a window that goes meanwhile (a menu, or a
    # window of another program closing) ends it with BadWindow. The search is made again.
    for _ in range(5):
        result = run(*command, check=False)
        if result.returncode == 0 or args[0] != "search" or b"BadWindow" not in result.stderr:
            break
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}): "
                             f"{result.stderr.decode(errors='replace')}")
    return result.stdout.decode().strip()


def program_environment(home, env=None):
    """The environment the program runs in: the test desktop's, with `home` as its home
    folder and the XDG folders inside it. `env` adds variables; None there removes one."""
    environment = dict(os.environ)
    environment.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
    })
    for name, value in (env or {}).items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    return environment


class Vellumark:
    """The program under test, started as a login session would start it."""

    def __init__(self, executable, home=None, env=None, args=()):
        self.home = home or tempfile.mkdtemp(prefix="vm-home-")
        environment = program_environment(self.home, env)
        self.stderr_path = os.path.join(self.home, "stderr.log")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([executable, *args], env=environment, stdout=subprocess.DEVNULL,
                                        stderr=self._stderr, stdin=subprocess.DEVNULL)

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_exit(self, timeout=15):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"vellumark did not exit within {timeout} s")

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._stderr.close()

    # Windows, found by the role the program gives each: "select" or "card".
    def windows(self, role=None, visible_only=True):
        args = ["search"]
        if visible_only:
            args.append("--onlyvisible")
        args += ["--classname", "^vellumark$"]
        # xdotool gives up on the whole search when a window vanishes while it looks at it
        # (the freeze frame, say, as the page takes over); it is asked again then.
        for _ in range(5):
            result = run("xdotool", *args, check=False)
            if result.returncode == 0 or not result.stderr:
                break
        out = result.stdout.decode().strip()
        ids = [int(w) for w in out.split()] if out else []
        # The program's windows live in its window process, a child of its own.
        tree = process_tree(self.pid)
        ids = [w for w in ids if window_pid(w) in tree]
        if role is None:
            return ids
        return [w for w in ids if window_role(w) == role]

    def wait_window(self, role, timeout=15, visible=True):
        found = wait_until(lambda: self.windows(role, visible_only=visible), timeout,
                           f"a {'visible ' if visible else ''}window with role {role!r}")
        return found[0]

    def wait_no_window(self, role=None, timeout=15):
        wait_until(lambda: not self.windows(role), timeout, f"no visible window with role {role!r}")


def process_tree(pid):
    """`pid` and the pids of every process below it, read from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    # The name may hold spaces and parentheses; the fields after it do not.
                    children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except (OSError, IndexError, ValueError):
                continue
    tree, todo = {pid}, [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            if child not in tree:
                tree.add(child)
                todo.append(child)
    return tree


def window_role(wid):
    out = run("xprop", "-id", str(wid), "WM_WINDOW_ROLE", check=False).stdout.decode()
    match = re.search(r'"([^"]*)"', out)
    return match.group(1) if match else None


def window_pid(wid):
    match = re.search(r"= (\d+)", run("xprop", "-id", str(wid), "_NET_WM_PID", check=False).stdout.decode())
    return int(match.group(1)) if match else None


def window_property(wid, name):
    return run("xprop", "-id", str(wid), name, check=False).stdout.decode()


def geometry(wid):
    """The window's (x, y, width, height) on the root window, as the server has it."""
    out = run("xwininfo", "-id", str(wid)).stdout.decode()
    values = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("width", "Width"), ("height", "Height")):
        values[key] = int(re.search(label + r":\s+(-?\d+)", out).group(1))
    return values["x"], values["y"], values["width"], values["height"]


def frame(wid):
    """What the window manager put on the root window for the client: its top-level
    ancestor, border included, as (x, y, w, h)."""
    def parent(window):
        out = run("xwininfo", "-tree", "-id", str(window)).stdout.decode()
        return int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)

    root = int(re.search(r"Window id: (0x[0-9a-f]+)", run("xwininfo", "-root").stdout.decode()).group(1), 16)
    top = wid
    while parent(top) != root:
        top = parent(top)
    border = int(re.search(r"Border width:\s+(\d+)", run("xwininfo", "-id", str(top)).stdout.decode()).group(1))
    x, y, w, h = geometry(top)
    return x - border, y - border, w + 2 * border, h + 2 * border


def selection_takes_keys():
    """Whether the keys reach the selection page: its window, which no window manager
    handles, holds the keyboard once the freeze frame in front of it has gone."""
    import xgrab
    return not freeze_frames() and xgrab.keyboard_taken()


def active_window():
    out = xdotool("getactivewindow", check=False)
    return int(out) if out else None


def screenshot(region=None):
    """What the X server shows, as a PIL RGB image (region: x, y, w, h)."""
    data = run(IMPORT, "-window", "root", "png:-").stdout
    image = Image.open(io.BytesIO(data)).convert("RGB")
    if region:
        x, y, w, h = region
        image = image.crop((x, y, x + w, y + h))
    return image


def settled_screen(timeout=15):
    """The screen once two shots in a row agree (a panel or a window manager draws in steps)."""
    shots = [screenshot()]

    def settled():
        shots.append(screenshot())
        return shots[-2].tobytes() == shots[-1].tobytes() and shots[-1]
    return wait_until(settled, timeout, "the screen to settle", interval=0.2)


def show_picture(path):
    """Puts a known picture on the screen as the root window's background."""
    tool = os.environ.get("SET_ROOT_PICTURE") or os.path.join(os.path.dirname(__file__),
                                                               "../../build/tests/e2e/set_root_picture")
    run(tool, path)


def clipboard_targets():
    out = run("xclip", "-selection", "clipboard", "-t", "TARGETS", "-o", check=False)
    return out.stdout.decode().split() if out.returncode == 0 else []


def clipboard(target):
    return run("xclip", "-selection", "clipboard", "-t", target, "-o").stdout


def freeze_frames():
    """The freeze frames on screen: the windows that stand for the selection page until it
    takes over."""
    out = xdotool("search", "--onlyvisible", "--classname", "^freeze$", check=False)
    frames = []
    for window in (int(w) for w in out.split()) if out else []:
        # Under a compositor the frame's window stays mapped between captures, parked off
        # the screen; it may also vanish while it is looked at.
        found = run("xwininfo", "-id", str(window), check=False).stdout.decode()
        x, y, w, h = (int(re.search(label + r":\s+(-?\d+)", found).group(1)) if label in found else 0
                      for label in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        if x + w > 0 and y + h > 0 and w > 1:
            frames.append(window)
    return frames


class PixelProbe:
    """Reads single pixels off the X server in a millisecond or so (Xlib through ctypes),
    for what the screen shows a moment after a key, too soon for a screenshot tool."""

    def __init__(self):
        import ctypes
        import xlib
        self._x, self._display, self._root = x, _, _ = xlib.open_display()
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]

    def read(self, points):
        """The (r, g, b) at each point."""
        x, seen = self._x, []
        for px, py in points:
            image = x.XGetImage(self._display, self._root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
            if not image:
                raise AssertionError(f"cannot read the pixel at {(px, py)}")
            value = x.XGetPixel(image, 0, 0)
            x.XDestroyImage(image)
            seen.append((value >> 16 & 255, value >> 8 & 255, value & 255))
        return seen

    def close(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)


def drag(x0, y0, x1, y1, steps=8, button=1):
    xdotool("mousemove", x0, y0)
    xdotool("mousedown", button)
    for i in range(1, steps + 1):
        xdotool("mousemove", round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps))
        time.sleep(0.01)
    xdotool("mouseup", button)


class TrayHost:
    """A StatusNotifier watcher and host, as a desktop panel is to the program."""

    def __init__(self):
        from gi.repository import Gio
        self._gio = Gio
        here = os.path.dirname(os.path.abspath(__file__))
        self.items_file = tempfile.mktemp(prefix="vm-tray-items-")
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "..", "tray", "sni_watcher.py"),
                                         self.items_file])
        wait_until(lambda: os.path.exists(self.items_file), 10, "the test tray watcher to own its name")
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def stop(self):
        self.process.terminate()
        self.process.wait(5)

    def items(self):
        try:
            with open(self.items_file) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def item(self, timeout=15):
        """(bus name, object path) of the one registered item."""
        found = wait_until(self.items, timeout, "a tray item to register")
        name, _, path = found[0].partition("/")
        return name, "/" + path

    def call(self, name, path, interface, method, parameters=None, reply_type=None):
        from gi.repository import GLib
        result = self.bus.call_sync(name, path, interface, method, parameters,
                                    GLib.VariantType(reply_type) if reply_type else None,
                                    self._gio.DBusCallFlags.NONE, 5000, None)
        return result.unpack() if result is not None else None

    def properties(self):
        from gi.repository import GLib
        name, path = self.item()
        (props,) = self.call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))
        return props

    def menu(self):
        """[(id, text, properties)] of the menu's items, in order; the text without the
        hint that follows a tab in the label."""
        from gi.repository import GLib
        name, _ = self.item()
        menu_path = self.properties()["Menu"]
        _revision, layout = self.call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])))
        _root, _props, children = layout
        return [(child[0], child[1].get("label", "").split("\t")[0], child[1]) for child in children]

    def click(self, label):
        from gi.repository import GLib
        name, _ = self.item()
        menu_path = self.properties()["Menu"]
        ids = [item_id for item_id, text, _ in self.menu() if text == label]
        assert ids, f"no menu item {label!r}"
        self.call(name, menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)))
