#!/usr/bin/python3
"""Reads the program's menu window through AT-SPI for the end-to-end tests, as a screen reader does.

    menu_driver.py extents APP NAME      x y width height (screen) of the first showing control named NAME
    menu_driver.py checked APP NAME      1 when the switch named NAME is on, else 0
    menu_driver.py toggle APP NAME       flips the switch named NAME
    menu_driver.py matching APP REGEX    the name of the first showing control whose name matches REGEX
    menu_driver.py fit APP NAME          waits until every showing control of the window holding the
                                         control NAME is laid out: not empty, inside the window (or
                                         scrolled out of its list) and inside the screen; prints the
                                         window's height, or the faults after 20 s
Each waits up to 20 s for the control.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi  # noqa: E402
from gi.repository import Atspi, GLib  # noqa: E402


def _extents(node):
    box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def _inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def _window_of(app, name):
    for window in atspi._children(app):
        if atspi.showing(window) and any(atspi.name_of(n) == name and atspi.showing(n) for n in atspi.walk(window)):
            return window
    return None


def layout_faults(window, screen):
    """What is wrong with how the window's showing controls are laid out (empty when nothing)."""
    faults = []
    try:
        frame = _extents(window)
    except GLib.Error as error:
        return [f"changed while it was read: {error.message}"]
    if not _inside(frame, screen):
        faults.append(f"the window {frame} is not inside the screen {screen}")

    def visit(node, clip):
        for child in atspi._children(node):
            if not atspi.showing(child):
                continue
            box = _extents(child)
            label = f"{child.get_role_name()} {atspi.name_of(child)!r} {box}"
            if box[2] <= 0 or box[3] <= 0:
                faults.append(f"{label} is empty")
            elif clip is not None and not _inside(box, clip):
                pass  # scrolled out of its list: the list itself is checked
            elif not _inside(box, frame):
                faults.append(f"{label} is outside the window {frame}")
            visit(child, box if child.get_role_name() == "scroll pane" else clip)

    try:
        visit(window, None)
    except GLib.Error as error:
        # A control went away while it was read: the window is still changing, so it is not laid out yet.
        return [f"changed while it was read: {error.message}"]
    return faults


def screen_box():
    import subprocess

    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    found = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", out)
    return 0, 0, int(found.group(1)), int(found.group(2))


def main():
    command, app_name, what = sys.argv[1:4]
    app = atspi.find_app(app_name)
    if command == "extents":
        node = atspi.find(app, name=what)
        box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        print(box.x, box.y, box.width, box.height)
    elif command in ("checked", "toggle"):
        # The switch, not the label beside it that reads the same.
        node = atspi.find(app, name=what, role="check box")
        if command == "toggle":
            atspi.press(node)
        else:
            print(1 if node.get_state_set().contains(Atspi.StateType.CHECKED) else 0)
    elif command == "matching":
        pattern = re.compile(what)
        end = time.monotonic() + 20
        while True:
            for node in atspi.walk(app):
                if pattern.search(atspi.name_of(node)) and atspi.showing(node):
                    print(atspi.name_of(node))
                    return
            if time.monotonic() > end:
                raise TimeoutError(f"no control matching {what!r}")
            time.sleep(0.1)
    elif command == "fit":
        screen = screen_box()
        end = time.monotonic() + 20
        while True:
            window = _window_of(app, what)
            faults = layout_faults(window, screen) if window is not None else [f"no window shows {what!r}"]
            if not faults:
                print(_extents(window)[3])
                return
            if time.monotonic() > end:
                raise SystemExit("\n".join(faults))
            time.sleep(0.2)
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
