#!/usr/bin/python3
# A window with a text entry and a button for the text-focus tests. Reads "entry" or "button"
# lines on standard input, moves the keyboard focus there and answers with the same word once the
# widget has it; prints "ready" when the window is up and focused.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="Text focus fixture")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
button = Gtk.Button(label="Press")
box.pack_start(entry, False, False, 0)
box.pack_start(button, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)

widgets = {"entry": entry, "button": button}


def answer(word):
    print(word, flush=True)


def wait_for_focus(word):
    widget = widgets[word]
    if window.is_active() and widget.has_focus():
        answer(word)
        return False
    window.present()
    widget.grab_focus()
    return True


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    word = line.strip()
    if word in widgets:
        GLib.timeout_add(50, wait_for_focus, word)
    return True


def on_ready():
    if window.is_active():
        answer("ready")
        return False
    window.present()
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
window.show_all()
button.grab_focus()
GLib.timeout_add(50, on_ready)
Gtk.main()
