"""Windows of other programs that a desktop test puts around Vellumark.

    stand_in_windows.py terminal KEYS_FILE   a window that a user types into; it writes the
                                             name of every key it receives to KEYS_FILE
    stand_in_windows.py wallpaper PICTURE    the picture in a desktop-type window covering
                                             the screen, for desktops that paint no root
                                             window background
    stand_in_windows.py patterned X,Y,W,H... windows titled vm-window-1, -2, ... of that
                                             size, each asking for that place, mapped in that
                                             order (the last on top), each filled with a
                                             pattern of its own that shows any shift

The terminal is a plain coloured window without a text cursor, so that nothing on the
screen changes between a screenshot and a capture."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

TERMINAL_TITLE = "vm-terminal"
TERMINAL_COLOUR = "#b03a8a"
# Large enough to cover the middle of a 1920 x 1080 screen wherever the window manager puts it.
TERMINAL_SIZE = (1200, 800)


def terminal(keys_path):
    keys = open(keys_path, "a", buffering=1)
    window = Gtk.Window(title=TERMINAL_TITLE)
    window.set_default_size(*TERMINAL_SIZE)
    css = Gtk.CssProvider()
    css.load_from_data(f"window {{ background: {TERMINAL_COLOUR}; }}".encode())
    window.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

    def pressed(_window, event):
        keys.write(Gdk.keyval_name(event.keyval) + "\n")
        return True

    window.connect("key-press-event", pressed)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()


def wallpaper(picture_path):
    window = Gtk.Window(title="vm-wallpaper")
    window.set_type_hint(Gdk.WindowTypeHint.DESKTOP)
    window.set_decorated(False)
    window.set_accept_focus(False)
    size = Gdk.Display.get_default().get_monitor(0).get_geometry()
    window.set_default_size(size.width, size.height)
    window.move(0, 0)
    window.add(Gtk.Image.new_from_file(picture_path))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()


def pattern(width, height, number):
    """A pixbuf of squares of 7 px whose shade steps along both axes: no two neighbours alike."""
    base = bytes(((number * 83) % 256, (number * 151) % 256, (number * 47 + 90) % 256))
    rows = []
    for y in range(height):
        row = bytearray(base * width)
        for x in range(((y // 7) % 2) * 7, width, 14):
            square = bytes(((y * 3) % 256, (x * 5) % 256, base[2] // 2)) * min(7, width - x)
            row[x * 3:(x + min(7, width - x)) * 3] = square
        rows.append(bytes(row))
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(b"".join(rows)), GdkPixbuf.Colorspace.RGB, False, 8,
                                           width, height, width * 3)


def patterned(*rectangles):
    for number, rectangle in enumerate(rectangles, 1):
        x, y, w, h = map(int, rectangle.split(","))
        window = Gtk.Window(title=f"vm-window-{number}")
        window.set_resizable(False)
        window.move(x, y)
        window.add(Gtk.Image.new_from_pixbuf(pattern(w, h, number)))
        window.connect("destroy", Gtk.main_quit)
        window.show_all()


if __name__ == "__main__":
    {"terminal": terminal, "wallpaper": wallpaper, "patterned": patterned}[sys.argv[1]](*sys.argv[2:])
    Gtk.main()
