#!/usr/bin/python3
"""The permission sheet on an X server without the XTEST extension, as a person meets it: the
program's host runs on an Xvfb started with -extension XTEST (its window stays on the test
environment's display, where AT-SPI reads it). Showing the window opens the sheet once, "Later"
closes it, switching mirroring on opens it again; once the server offers XTEST again a re-check
reports the grant.
    PRAVIO_PROGRAM=... permissions_test.py        (inside scripts/testenv)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi  # noqa: E402
from processes import stop, wait_for  # noqa: E402
from gi.repository import Atspi  # noqa: E402

PROGRAM = os.environ["PRAVIO_PROGRAM"]


def start_xvfb(display=None, xtest=True):
    """An Xvfb of our own (on `display`, or any free one) and its display name."""
    args = ["Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "+extension", "COMPOSITE"]
    if not xtest:
        args += ["-extension", "XTEST"]
    if display is None:
        read, write = os.pipe()
        process = subprocess.Popen(args + ["-displayfd", str(write)], pass_fds=(write,),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            display = ":" + pipe.readline().strip()
    else:
        process = subprocess.Popen(args + [display], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0,
             what=f"the X server {display}")
    return process, display


def has_xtest(display):
    info = subprocess.run(["xdpyinfo", "-display", display], capture_output=True, text=True).stdout
    return "XTEST" in info


def find_described(app, name, description):
    def matches(node):
        try:
            return node.get_description() == description
        except Exception:
            return False
    return atspi.find(app, name=name, predicate=matches)


class PermissionSheet(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pravio-permissions-")
        self.processes = []

    def tearDown(self):
        for process in reversed(self.processes):
            stop(process)
        shutil.rmtree(self.home, ignore_errors=True)

    def test_the_sheet_opens_without_xtest_later_closes_it_and_a_recheck_sees_xtest_back(self):
        server, display = start_xvfb(xtest=False)
        self.processes.append(server)
        self.assertFalse(has_xtest(display))
        config = os.path.join(self.home, "config")
        os.makedirs(os.path.join(config, "pravio"))
        with open(os.path.join(config, "pravio", "defaults.json"), "w") as defaults:
            json.dump({"mirrorThisMac": False}, defaults)
        env = dict(os.environ)
        env.update({
            "XDG_CONFIG_HOME": config,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_STATE_HOME": os.path.join(self.home, "state"),
            "PRAVIO_PORT": "0",
            "PRAVIO_AUTOCONNECT": "1",
            # The host's desktop is the server without XTEST; the window is on the test display.
            "DISPLAY": display,
        })
        program = subprocess.Popen([PROGRAM, "-display", os.environ["DISPLAY"]], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(program)
        app = atspi.find_app("Pravio")

        # Shown for the first time in this run with a grant missing: the sheet is there.
        atspi.find(app, name="Set up Pravio on this computer")
        find_described(app, "Allow", "Accessibility")
        find_described(app, "Allowed", "Screen Recording")
        atspi.press(atspi.find(app, name="Later"))
        atspi.wait_gone(app, "Later")

        # Switching mirroring on with the grant still missing opens it again; Later closes it.
        toggle = atspi.find(app, name="Mirror this computer", role="check box")
        self.assertFalse(toggle.get_state_set().contains(Atspi.StateType.CHECKED))
        atspi.press(toggle)
        atspi.find(app, name="Later")
        # "Allow" checks again and says what the server lacks; nothing is prompted.
        atspi.press(find_described(app, "Allow", "Accessibility"))
        atspi.find(app, name="Pravio types and clicks for viewers through the X server\u2019s XTEST extension, "
                             "which this display does not offer.")
        atspi.press(atspi.find(app, name="Later"))
        atspi.wait_gone(app, "Later")

        # The server comes back with XTEST: the next check reports the grant.
        stop(server)
        server, _ = start_xvfb(display)
        self.processes.append(server)
        self.assertTrue(has_xtest(display))
        atspi.press(atspi.find(app, name="Settings"))
        find_described(app, "Allowed", "Accessibility")
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
