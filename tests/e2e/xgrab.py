"""Ctrl+Shift+S grabbed by another X client, as a second hotkey tool would hold it (Xlib
through ctypes: no tool on the system grabs a key and keeps it)."""

import ctypes

import xlib

ShiftMask, LockMask, ControlMask, Mod2Mask = 1, 2, 4, 16
GrabModeAsync = 1
BadAccess = 10


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))


class KeyGrab:
    """Grabs Ctrl+Shift+<key> on the root window with every lock combination; `held` says
    whether the server granted it (False: another client holds the combination)."""

    def __init__(self, key="s"):
        self._x, self._display, root = x, _, _ = xlib.open_display()
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_int, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]

        self._errors = []

        def record(_display, event):
            self._errors.append(event.contents.error_code)
            return 0

        self._handler = _ERROR_HANDLER(record)  # kept alive as long as the connection
        x.XSetErrorHandler(self._handler)
        keycode = x.XKeysymToKeycode(self._display, x.XStringToKeysym(key.encode()))
        for locks in (0, LockMask, Mod2Mask, LockMask | Mod2Mask):
            x.XGrabKey(self._display, keycode, ControlMask | ShiftMask | locks, root, 1, GrabModeAsync,
                       GrabModeAsync)
        x.XSync(self._display, 0)
        self.held = not self._errors

    def release(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None


def hotkey_is_free():
    """True when no other client holds Ctrl+Shift+S (the probe lets go of it at once)."""
    grab = KeyGrab()
    grab.release()
    return grab.held


def keyboard_taken():
    """True when another client holds the whole keyboard; where the probe's own grab is
    granted instead, it lets go at once."""
    x, display, root = xlib.open_display()
    x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                ctypes.c_ulong]
    x.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    status = x.XGrabKeyboard(display, root, 0, GrabModeAsync, GrabModeAsync, 0)
    if status == 0:  # GrabSuccess
        x.XUngrabKeyboard(display, 0)
    x.XCloseDisplay(display)
    return status == 1  # AlreadyGrabbed


class PointerGrab:
    """Holds the pointer as another program does while its menu is open: no other client
    can take it until `release`."""

    def __init__(self):
        self._x, self._display, root = x, _, _ = xlib.open_display()
        x.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                   ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        ButtonPressMask = 1 << 2
        self.held = x.XGrabPointer(self._display, root, 0, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                   0, 0, 0) == 0
        x.XSync(self._display, 0)

    def release(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None
