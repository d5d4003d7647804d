#!/usr/bin/python3
"""The program's tray item on the test X server, as a person meets it: in an XEmbed tray (trayer)
the icon embeds and a click opens the program's window; without any tray a normal window opens at
once; with a StatusNotifierItem watcher on the session bus the item registers there and activating
it opens the window.
    PRAVIO_PROGRAM=... tray_test.py        (inside scripts/testenv)
"""
import os
import re
import resource
import subprocess
import sys
import time
import unittest

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi  # noqa: E402
from desktop import contrast, luminance, screenshot, tray_icon  # noqa: E402
from processes import read_line, stop, wait_for  # noqa: E402
from program_case import ProgramCase  # noqa: E402
from tray_owner import tray_owned  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")


def glyph_contrast(icon):
    """The strongest contrast between the icon's pixels and the panel around it."""
    x, y, w, h = icon
    pixels = screenshot()[1]
    # Beside the icon, in the panel that runs along the top of the screen.
    ring = numpy.concatenate([pixels[y:y + h, max(0, x - 2):x].reshape(-1, 3),
                              pixels[y:y + h, x + w:x + w + 2].reshape(-1, 3)])
    colours, counts = numpy.unique(ring, axis=0, return_counts=True)
    panel = luminance(colours[counts.argmax()])
    inside = luminance(pixels[y:y + h, x:x + w])
    return float(contrast(inside, panel).max())


def stacking():
    """The managed windows from bottom to top."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True).stdout
    return [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", out)]


def window_size(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    width = re.search(r"Width: (\d+)", out)
    height = re.search(r"Height: (\d+)", out)
    return (int(width[1]), int(height[1])) if width and height else None


class Tray(ProgramCase):
    home_prefix = "pravio-tray-"

    def start_program(self, intro=False, preexec_fn=None):
        program = self.launch_program(intro, preexec_fn=preexec_fn)
        return program, atspi.find_app("Pravio")

    def start_tray(self, *extra):
        self.start_trayer(*extra)

    def quit_shown(self, app):
        return any(atspi.name_of(n) == "Quit" and atspi.showing(n) for n in atspi.walk(app))

    def test_icon_embeds_in_an_xembed_tray_and_a_click_opens_and_closes_the_window(self):
        self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                    "--height", "32", "--SetDockType", "false"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        # A program that starts before the tray owns its selection finds no tray.
        wait_for(lambda: '("panel" "trayer")' in subprocess.run(
            ["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout, what="trayer")
        wait_for(tray_owned, what="the tray's selection")
        _, app = self.start_program()
        x, y, w, h = wait_for(tray_icon, what="the icon in the tray")
        self.assertFalse(self.quit_shown(app))
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
        atspi.find(app, name="Quit")
        # A second click, not the second half of a double click (which only opens).
        time.sleep(0.6)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
        atspi.wait_gone(app, "Quit")

    def test_the_program_raises_its_open_file_limit_to_the_hard_limit(self):
        # Each connection and stream holds descriptors: started with a low soft limit, the
        # program takes what the hard limit allows.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard <= 256:
            self.skipTest("the hard limit leaves no room")
        program, _ = self.start_program(
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard)))

        def limits():
            with open(f"/proc/{program.pid}/limits") as f:
                for line in f:
                    if line.startswith("Max open files"):
                        return line.split()[3:5]
            return None

        wanted = ["unlimited" if hard == resource.RLIM_INFINITY else str(hard)] * 2
        wait_for(lambda: limits() == wanted, what=f"open files {wanted}, not {limits()}")

    def test_without_a_tray_a_normal_window_opens_and_its_quit_ends_the_program(self):
        self.assertIsNone(tray_icon())
        program, app = self.start_program()
        quit_button = atspi.find(app, name="Quit")
        self.assertTrue(atspi.showing(quit_button))
        atspi.press(quit_button)
        self.assertEqual(program.wait(20), 0)

    def test_without_a_tray_closing_the_window_quits_and_no_intro_shows(self):
        self.assertIsNone(tray_icon())
        program, app = self.start_program(intro=True)
        atspi.find(app, name="Quit")
        # Its words would be false: there is no tray to live in.
        self.assertFalse(any(atspi.name_of(n) == "Pravio lives in the system tray" for n in atspi.walk(app)))
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                                                 capture_output=True, text=True).stdout.split(), what="the window")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True)
        self.assertEqual(program.wait(20), 0)

    def test_the_glyph_reads_on_a_dark_and_on_a_light_panel(self):
        for tint in ("0x202020", "0xf0f0f0"):
            with self.subTest(panel=tint):
                self.start_tray("--transparent", "true", "--alpha", "0", "--tint", tint)
                program, _ = self.start_program()
                icon = wait_for(tray_icon, what="the icon in the tray")
                try:
                    wait_for(lambda: glyph_contrast(icon) >= 4.5, timeout=20, what="a glyph that stands out")
                except AssertionError:
                    self.fail(f"on the {tint} panel the glyph's contrast is {glyph_contrast(icon):.2f}:1")
                stop(program)
                stop(self.processes[-2])
                self.processes = self.processes[:-2]

    def test_the_window_opened_from_the_tray_is_above_the_intro(self):
        self.start_tray()
        program, app = self.start_program(intro=True)
        atspi.find(app, name="Pravio lives in the system tray")
        x, y, w, h = wait_for(tray_icon, what="the icon in the tray")
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
        atspi.find(app, name="Quit")

        def order():
            mine = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                                  capture_output=True, text=True).stdout.split()
            frames = {}
            for window in stacking():
                # The window manager stacks the clients; ours are found by their sizes.
                size = window_size(window)
                if size and size[0] == 380 and size[1] == 220:
                    frames["intro"] = stacking().index(window)
                elif size and size[0] == 600 and str(window) in mine:
                    frames["menu"] = stacking().index(window)
            return frames if len(frames) == 2 else None

        frames = wait_for(order, what="both windows in the stacking order")
        self.assertGreater(frames["menu"], frames["intro"], "the intro covers the window")

    def test_intro_shows_at_each_launch_until_closed_for_good(self):
        intro = "Pravio lives in the system tray"
        # It shows beside a tray; without one it has nothing to point at.
        self.start_tray()
        program, app = self.start_program(intro=True)
        atspi.find(app, name=intro)
        atspi.press(atspi.find(app, name="Close"))
        atspi.wait_gone(app, intro)
        stop(program)
        program, app = self.start_program(intro=True)
        atspi.press(atspi.find(app, name="Close and Don\u2019t Show Again"))
        atspi.wait_gone(app, intro)
        # SIGTERM runs the same quit as Quit: the program ends cleanly.
        program.terminate()
        self.assertEqual(program.wait(20), 0)
        _, app = self.start_program(intro=True)
        # Once the icon is in the tray the launch is over: the intro would show by now.
        wait_for(tray_icon, what="the icon in the tray")
        self.assertFalse(any(atspi.name_of(n) == intro for n in atspi.walk(app)))

    def test_item_registers_with_a_status_notifier_watcher_and_activating_it_opens_the_window(self):
        watcher = self.start(["/usr/bin/python3", os.path.join(SUPPORT, "sni_watcher.py")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        read_line(watcher, r"^READY$")
        _, app = self.start_program()
        service, path = read_line(watcher, r"^ITEM (\S+) (\S+)$").groups()
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        title = bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "ToolTip")), None,
                              Gio.DBusCallFlags.NONE, 5000, None)
        self.assertIn("Pravio", str(title.unpack()))
        self.assertFalse(self.quit_shown(app))
        bus.call_sync(service, path, "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (0, 0)), None,
                      Gio.DBusCallFlags.NONE, 5000, None)
        atspi.find(app, name="Quit")


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
