#!/usr/bin/python3
"""A desktop window for tests: covers the screen below every other window and paints a
checkerboard itself, as a file manager's desktop does. A menu that closes over it leaves
a hole that only this client repaints. Prints "ready" once painted; SIGTERM ends it."""

import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

SQUARE = 16


def checkerboard(width, height):
    blue, amber = bytes((41, 77, 107)), bytes((217, 158, 64))
    even = (blue * SQUARE + amber * SQUARE) * (width // (2 * SQUARE) + 1)
    odd = (amber * SQUARE + blue * SQUARE) * (width // (2 * SQUARE) + 1)
    even, odd = even[:width * 3], odd[:width * 3]
    rows = b"".join((even if (y // SQUARE) % 2 == 0 else odd) for y in range(height))
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(rows), GdkPixbuf.Colorspace.RGB, False, 8,
                                           width, height, width * 3)


def main():
    geometry = Gdk.Display.get_default().get_primary_monitor().get_geometry()
    window = Gtk.Window(title="desktop")
    window.set_type_hint(Gdk.WindowTypeHint.DESKTOP)
    window.set_decorated(False)
    window.move(geometry.x, geometry.y)
    window.set_default_size(geometry.width, geometry.height)
    window.add(Gtk.Image.new_from_pixbuf(checkerboard(geometry.width, geometry.height)))

    def painted(clock):
        clock.disconnect(handler)
        print("ready", flush=True)

    window.realize()
    clock = window.get_frame_clock()
    handler = clock.connect("after-paint", painted)
    window.show_all()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
