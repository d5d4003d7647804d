#!/usr/bin/python3
"""A tray that appears after the program, as a panel that starts after a program opened at login:
the program started without one shows its ordinary window; once an XEmbed tray (trayer) or a
StatusNotifierItem watcher appears, the icon goes there and the window behaves as at a start with a
tray (it opens from the icon, closing it no longer quits, the intro tells where the program lives).
A tray gone for good leaves the ordinary window in its place. The ordinary window, frame and all,
lies inside the screen's free area.
    PRAVIO_PROGRAM=... tray_appears_test.py        (inside scripts/testenv)
"""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi  # noqa: E402
from desktop import app_of, start_desktop, tray_icon  # noqa: E402
from processes import read_line, stop, wait_for  # noqa: E402
from program_case import ProgramCase  # noqa: E402
from tray_owner import tray_owned  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
INTRO = "Pravio lives in the system tray"


def showing_named(app, name):
    return any(atspi.name_of(n) == name and atspi.showing(n) for n in atspi.walk(app))


class TrayAppears(ProgramCase):
    home_prefix = "pravio-tray-appears-"

    def start_program(self, intro=False):
        program = self.launch_program(intro)
        return program, app_of(program)

    def start_tray(self):
        return self.start_trayer()

    def window_of(self, program):
        return wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                                               capture_output=True, text=True).stdout.split(),
                        what="the program's window")[0]

    def close_with_keys(self, program):
        window = self.window_of(program)
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True)

    def click(self, icon):
        x, y, w, h = icon
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)

    def test_an_xembed_tray_that_appears_later_takes_the_icon_and_closing_no_longer_quits(self):
        self.assertFalse(tray_owned())
        program, app = self.start_program()
        # No tray: the ordinary window, whose close would be Quit.
        atspi.find(app, name="Quit")
        self.start_tray()
        icon = wait_for(tray_icon, what="the icon in the tray that came later")
        # As at a start with a tray: the window opens from the icon.
        atspi.wait_gone(app, "Quit")
        self.click(icon)
        atspi.find(app, name="Quit")
        time.sleep(0.6)  # a second click, not the second half of a double click
        self.click(icon)
        atspi.wait_gone(app, "Quit")
        # Closing the window now hides it: the program goes on.
        time.sleep(0.6)
        self.click(icon)
        atspi.find(app, name="Quit")
        self.close_with_keys(program)
        atspi.wait_gone(app, "Quit")
        time.sleep(1.0)
        self.assertIsNone(program.poll(), "closing the window beside the tray ended the program")
        time.sleep(0.6)
        self.click(wait_for(tray_icon, what="the icon"))
        atspi.press(atspi.find(app, name="Quit"))
        self.assertEqual(program.wait(20), 0)

    def test_a_status_notifier_watcher_that_appears_later_takes_the_item(self):
        program, app = self.start_program()
        atspi.find(app, name="Quit")
        watcher = self.start(["/usr/bin/python3", os.path.join(SUPPORT, "sni_watcher.py")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        read_line(watcher, r"^READY$")
        service, path = read_line(watcher, r"^ITEM (\S+) (\S+)$").groups()
        atspi.wait_gone(app, "Quit")
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync(service, path, "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (0, 0)), None,
                      Gio.DBusCallFlags.NONE, 5000, None)
        atspi.find(app, name="Quit")
        self.assertIsNone(program.poll())

    def test_the_intro_shows_once_a_tray_appears(self):
        _, app = self.start_program(intro=True)
        atspi.find(app, name="Quit")
        # Without a tray its words would be false.
        self.assertFalse(showing_named(app, INTRO))
        self.start_tray()
        atspi.find(app, name=INTRO, timeout=30)

    def test_a_tray_gone_for_good_leaves_the_ordinary_window(self):
        tray = self.start_tray()
        program, app = self.start_program()
        wait_for(tray_icon, what="the icon in the tray")
        self.assertFalse(showing_named(app, "Quit"))
        stop(tray)
        atspi.find(app, name="Quit", timeout=30)
        # The only way back to the program again: its close is Quit.
        self.close_with_keys(program)
        self.assertEqual(program.wait(20), 0)

    def test_the_ordinary_window_and_its_frame_lie_inside_the_free_area(self):
        # A screen too short for the window's content: the window takes its free height, frame and all.
        children = []
        display = os.environ["DISPLAY"]
        try:
            os.environ["DISPLAY"] = start_desktop(children, (1024, 480))
            program, app = self.start_program()
            atspi.find(app, name="Quit", timeout=60)
            window = self.window_of(program)

            def frame():
                """The window with its frame: x, y, width, height."""
                out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
                extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True,
                                         text=True).stdout
                x = re.search(r"Absolute upper-left X:\s+(-?\d+)", out)
                y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", out)
                width = re.search(r"Width: (\d+)", out)
                height = re.search(r"Height: (\d+)", out)
                sides = re.search(r"= (\d+), (\d+), (\d+), (\d+)", extents)
                if not (x and y and width and height and sides):
                    return None
                left, right, top, bottom = map(int, sides.groups())
                return (int(x[1]) - left, int(y[1]) - top, int(width[1]) + left + right,
                        int(height[1]) + top + bottom)

            def inside():
                found = frame()
                return found if found and found[1] >= 0 and found[1] + found[3] <= 480 and found[3] > 300 else None

            try:
                wait_for(inside, timeout=30, what="the frame inside the screen")
            except AssertionError:
                self.fail(f"the window's frame is {frame()} on a 1024x480 screen")
        finally:
            for process in reversed(children):
                stop(process)
            os.environ["DISPLAY"] = display


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
