#!/usr/bin/python3
"""What a user does in a GTK program after a copy in Vellumark: pastes the picture, then
copies some text there. GTK asks for the picture and then owns the clipboard through the
same window, so the copying program already knows the new owner's window. Serves the
text until the display ends."""
import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

board = Gtk.Clipboard.get(Gdk.Atom.intern("CLIPBOARD", False))
if board.wait_for_contents(Gdk.Atom.intern("image/png", False)) is None:
    raise SystemExit("no picture to paste")
board.set_text("text", -1)
Gtk.main()
