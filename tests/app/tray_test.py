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
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi  # noqa: E402
from processes import stop, wait_for  # noqa: E402
from tray_owner import tray_owned  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROGRAM = os.environ["PRAVIO_PROGRAM"]
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")


def read_line(process, pattern, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([process.stdout], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        line = process.stdout.readline()
        if not line:
            break
        match = re.match(pattern, line.strip())
        if match:
            return match
    raise AssertionError(f"no line {pattern!r}")


def tray_icon():
    """The program's window inside trayer's panel, as (x, y, width, height), or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout.splitlines()
    inside = None
    for line in tree:
        depth = len(line) - len(line.lstrip())
        if '("panel" "trayer")' in line:
            inside = depth
            continue
        if inside is not None and depth <= inside and line.strip():
            inside = None
        if inside is not None and '("pravio" "Pravio")' in line:
            found = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
            if found:
                w, h, x, y = map(int, found.groups())
                return x, y, w, h
    return None


class Tray(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pravio-tray-")
        self.processes = []

    def tearDown(self):
        for process in reversed(self.processes):
            stop(process)
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.processes.append(process)
        return process

    def start_program(self, intro=False, preexec_fn=None):
        env = dict(os.environ)
        env.update({
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "PRAVIO_PORT": "0",
        })
        if not intro:
            env["PRAVIO_AUTOCONNECT"] = "1"
        else:
            env.pop("PRAVIO_AUTOCONNECT", None)
        program = self.start([PROGRAM, "--synthetic"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=preexec_fn)
        return program, atspi.find_app("Pravio")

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

    def test_intro_shows_at_each_launch_until_closed_for_good(self):
        intro = "Pravio lives in the system tray"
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
        atspi.find(app, name="Quit")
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
