#!/usr/bin/python3
# A window that is one text entry, for the host's input tests. Prints "ready" once the window is
# shown and "text: <contents>" after every change. --title names the window; --lifetime ends the
# program after that many seconds, so a copy started by a launch never outlives its test; --stall
# keeps it busy for that many seconds after the first character, so it reads the keys that follow
# late, as a program on a busy machine does.
import argparse
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--title", default="Pravio text field")
parser.add_argument("--lifetime", type=float, default=120)
parser.add_argument("--stall", type=float, default=0)
options = parser.parse_args()

window = Gtk.Window(title=options.title)
window.set_default_size(360, 120)
window.move(900, 500)
entry = Gtk.Entry()
window.add(entry)
window.connect("destroy", Gtk.main_quit)
stalled = False


def changed(e):
    global stalled
    print("text: " + e.get_text(), flush=True)
    if options.stall and not stalled:
        stalled = True
        time.sleep(options.stall)


entry.connect("changed", changed)


def on_ready():
    if window.get_mapped():
        print("ready", flush=True)
        return False
    return True


window.show_all()
GLib.timeout_add(50, on_ready)
GLib.timeout_add(int(options.lifetime * 1000), Gtk.main_quit)
Gtk.main()
