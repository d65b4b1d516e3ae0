"""Xlib through ctypes, for the few things no tool on the system does: holding a key grab,
reading a pixel within a millisecond."""

import ctypes
import ctypes.util


def open_display():
    """Xlib with the calls every user here needs declared, its display and root window."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the display")
    return x, display, x.XDefaultRootWindow(display)
