#!/usr/bin/python3
"""A small clipboard manager for tests, on the display in $DISPLAY.

It owns CLIPBOARD_MANAGER and prints "ready". When an exiting program asks it to
SAVE_TARGETS, it either reads the clipboard's picture types, takes the clipboard over,
serves them from then on and confirms ("keep"), or never answers ("hang").

"history" keeps a history as xfce4-clipman does: it reads the picture types of every new
clipboard content at once (and then creates the file named after the mode), never answers
SAVE_TARGETS, and serves what it read once the clipboard's owner has gone.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

TYPES = ("image/png", "image/bmp")
MODE = sys.argv[1]
MANAGER = Gdk.Atom.intern("CLIPBOARD_MANAGER", False)
CLIPBOARD = Gdk.Atom.intern("CLIPBOARD", False)
SAVE_TARGETS = Gdk.Atom.intern("SAVE_TARGETS", False)

kept = {}
window = Gtk.Invisible()


def save(requestor, prop, time):
    board = Gtk.Clipboard.get(CLIPBOARD)
    for name in TYPES:
        contents = board.wait_for_contents(Gdk.Atom.intern(name, False))
        if contents is not None and contents.get_length() >= 0:
            kept[name] = contents.get_data()
    if kept and Gtk.selection_owner_set(window, CLIPBOARD, Gdk.CURRENT_TIME):
        for info, name in enumerate(kept):
            Gtk.selection_add_target(window, CLIPBOARD, Gdk.Atom.intern(name, False), info)
    # Naming the request's property in the answer tells the exiting program that its data is safe.
    Gdk.selection_send_notify_for_display(window.get_display(), requestor, MANAGER, SAVE_TARGETS, prop, time)
    window.get_display().flush()
    return GLib.SOURCE_REMOVE


def take_new_content():
    board = Gtk.Clipboard.get(CLIPBOARD)
    taken = {}
    for name in TYPES:
        contents = board.wait_for_contents(Gdk.Atom.intern(name, False))
        if contents is not None and contents.get_length() >= 0:
            taken[name] = contents.get_data()
    if len(taken) == len(TYPES):
        kept.clear()
        kept.update(taken)
        with open(sys.argv[2], "w"):
            pass
    return GLib.SOURCE_REMOVE


def serve_kept():
    if kept and Gtk.selection_owner_set(window, CLIPBOARD, Gdk.CURRENT_TIME):
        for info, name in enumerate(kept):
            Gtk.selection_add_target(window, CLIPBOARD, Gdk.Atom.intern(name, False), info)
    return GLib.SOURCE_REMOVE


def on_owner_change(_board, event):
    if event.reason == Gdk.OwnerChange.NEW_OWNER:
        if event.owner != window.get_window():
            GLib.idle_add(take_new_content)
    else:
        GLib.idle_add(serve_kept)


def on_selection_request(_widget, event):
    # GTK answers SAVE_TARGETS itself, at once and without the data, so the request is
    # taken here, before GTK sees it.
    if event.selection != MANAGER or event.target != SAVE_TARGETS:
        return False
    if MODE == "keep":
        GLib.idle_add(save, event.requestor, event.property, event.time)
    return True


def on_selection_get(_widget, data, _info, _time):
    name = data.get_target().name()
    if data.get_selection() == CLIPBOARD and name in kept:
        data.set(data.get_target(), 8, kept[name])


window.connect("selection-request-event", on_selection_request)
if MODE == "history":
    window.realize()
    Gtk.Clipboard.get(CLIPBOARD).connect("owner-change", on_owner_change)
window.connect("selection-get", on_selection_get)
if not Gtk.selection_owner_set(window, MANAGER, Gdk.CURRENT_TIME):
    sys.exit("could not own CLIPBOARD_MANAGER")
print("ready", flush=True)
Gtk.main()
