#!/usr/bin/python3
# A GTK window holding one focused text entry, for the typing tests: what a real X client makes
# of the keys it receives. Prints "ready" once the entry has the keyboard focus. Reads lines on
# standard input: "text" answers with the entry's text as a JSON string, "clear" empties it and
# answers "cleared".
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="Typing fixture")
entry = Gtk.Entry()
window.add(entry)
window.set_default_size(400, 60)
window.connect("destroy", Gtk.main_quit)


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    word = line.strip()
    if word == "text":
        print(json.dumps(entry.get_text()), flush=True)
    elif word == "clear":
        entry.set_text("")
        print("cleared", flush=True)
    return True


def on_ready():
    if window.is_active() and entry.has_focus():
        print("ready", flush=True)
        return False
    window.present()
    entry.grab_focus()
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
window.show_all()
GLib.timeout_add(50, on_ready)
Gtk.main()
