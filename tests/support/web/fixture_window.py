#!/usr/bin/python3
# An X window for the browser tests and the browser benchmark: an undecorated window at the top left of
# the screen filled with one known colour, a focused text entry, and a square that flips between
# magenta and green on every key press (what the latency probe looks for). With --animate a bar
# sweeps across it at the display's rate, so every frame differs; with --texture IMAGE that picture
# pans across the whole window behind the square instead, like moving video.
# With --patches a row of flat squares in the given colours lies along its bottom edge (for checks
# of colours from pixels), and --at X,Y places it elsewhere.
# Prints "ready" once mapped and focused, "text <json>" whenever the entry's text changes,
# "click <x> <y> <button>" for every button press on the window, in window pixels, and
# "wheel <up|down|left|right>" for every click of a wheel over it.
import argparse
import json

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--width", type=int, default=640)
parser.add_argument("--height", type=int, default=400)
parser.add_argument("--colour", default="#3366cc")
parser.add_argument("--title", default="Browser fixture")
parser.add_argument("--animate", action="store_true")
parser.add_argument("--texture")
parser.add_argument("--patches", default="", help="comma-separated #rrggbb colours")
parser.add_argument("--patch-size", type=int, default=64)
parser.add_argument("--at", default="0,0", help="X,Y of the window's top left")
options = parser.parse_args()
patches = [colour for colour in options.patches.split(",") if colour]
at = [int(value) for value in options.at.split(",")]

# Plain CSS colours only, so that the picture holds exactly these values.
css = Gtk.CssProvider()
css.load_from_data(("""
.ground { background-color: %s; background-image: none; }
.square { background-color: #ff00ff; }
.square.green { background-color: #00ff00; }
.bar { background-color: #f2f2f2; }
""" % options.colour + "".join(".patch%d { background-color: %s; }\n" % (i, colour)
                                for i, colour in enumerate(patches))).encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)


def block(name, width, height):
    widget = Gtk.EventBox()
    widget.set_size_request(width, height)
    widget.get_style_context().add_class(name)
    widget.set_visible_window(True)
    return widget


state = {"phase": 0, "ready": False}
window = Gtk.Window(title=options.title)
window.set_decorated(False)
window.set_default_size(options.width, options.height)
window.set_resizable(False)
window.move(*at)
ground = block("ground", options.width, options.height)
fixed = Gtk.Fixed()
ground.add(fixed)
window.add(ground)

tiles = []
if options.texture:
    for i in range(2):
        tile = Gtk.Image.new_from_file(options.texture)
        fixed.put(tile, i * options.width, 0)
        tiles.append(tile)

side = max(24, options.height // 10)
square = block("square", side, side)
fixed.put(square, options.width - side - 24, 24)
bar_width = max(8, options.width // 40)
bar = block("bar", bar_width, options.height // 3)
if options.animate and not tiles:
    fixed.put(bar, 0, options.height // 3)
entry = Gtk.Entry()
entry.set_width_chars(24)
fixed.put(entry, 8, 8)
for i, _ in enumerate(patches):
    fixed.put(block("patch%d" % i, options.patch_size, options.patch_size), i * options.patch_size,
              options.height - options.patch_size)


def tick(widget, clock):
    state["phase"] += 1
    if tiles:
        offset = (state["phase"] * 6) % options.width
        fixed.move(tiles[0], -offset, 0)
        fixed.move(tiles[1], options.width - offset, 0)
        return True
    left = (state["phase"] * 12) % (options.width + bar_width) - bar_width
    fixed.move(bar, left, options.height // 3)
    return True


def on_key(widget, event):
    context = square.get_style_context()
    if context.has_class("green"):
        context.remove_class("green")
    else:
        context.add_class("green")
    return False


def on_button(widget, event):
    print("click %d %d %d" % (round(event.x), round(event.y), event.button), flush=True)
    return False


WHEEL = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down",
         Gdk.ScrollDirection.LEFT: "left", Gdk.ScrollDirection.RIGHT: "right"}


def on_scroll(widget, event):
    # Without the smooth-scrolling mask every X wheel click arrives as one event with a direction.
    if event.direction in WHEEL:
        print("wheel " + WHEEL[event.direction], flush=True)
    return False


def on_changed(widget):
    print("text " + json.dumps(entry.get_text()), flush=True)


def ready():
    if state["ready"]:
        return False
    if window.is_active() and entry.has_focus():
        state["ready"] = True
        print("ready", flush=True)
        return False
    window.present()
    entry.grab_focus()
    return True


window.connect("key-press-event", on_key)
ground.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.SCROLL_MASK)
ground.connect("button-press-event", on_button)
ground.connect("scroll-event", on_scroll)
entry.connect("changed", on_changed)
window.connect("destroy", Gtk.main_quit)
if options.animate or tiles:
    window.add_tick_callback(tick)
window.show_all()
window.move(*at)
GLib.timeout_add(50, ready)
Gtk.main()
