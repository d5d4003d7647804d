#!/usr/bin/python3
"""The menu window follows the page for watching other devices while it is open: `pravio` on the
test X server with a tray, on that page; a test host appears on the network, is picked, paired by
the code it prints and shows its catalog, and "Open App" shows the applications. In each state
every showing control is laid out inside the window and the screen, and the window is as high as
when it is opened afresh on that state. A screenshot of each state goes to the test output folder.
    PRAVIO_PROGRAM=... PRAVIO_TEST_HOST=... others_fit_test.py        (inside scripts/testenv)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi  # noqa: E402
import menu_driver  # noqa: E402
from desktop import program_environment  # noqa: E402
from processes import stop, wait_for  # noqa: E402
from tray_test import tray_icon  # noqa: E402

PROGRAM = os.environ["PRAVIO_PROGRAM"]
TEST_HOST = os.environ["PRAVIO_TEST_HOST"]
OUTPUT = os.environ.get("PRAVIO_TEST_OUTPUT", tempfile.gettempdir())
HOST_NAME = "Fit Host %d" % os.getpid()
CATALOG_CAP = 420


def environment(home, **extra):
    return program_environment(home, **{"PRAVIO_PORT": "0", **extra})


class Lines:
    """A child's output lines, read on a thread."""

    def __init__(self, process):
        self.lines = []
        threading.Thread(target=self._read, args=(process,), daemon=True).start()

    def _read(self, process):
        for raw in process.stdout:
            self.lines.append(raw.decode("utf-8", "replace").strip())

    def match(self, pattern):
        for line in list(self.lines):
            found = re.match(pattern, line)
            if found:
                return found
        return None


class OthersPageFit(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pravio-others-fit-")
        self.processes = []
        os.makedirs(OUTPUT, exist_ok=True)

    def tearDown(self):
        for process in reversed(self.processes):
            stop(process, grace=10.0)
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.processes.append(process)
        return process

    def click_icon(self):
        x, y, w, h = self.icon
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)

    def window(self):
        return menu_driver._window_of(self.app, "Quit")

    def cards(self):
        """The device cards the chooser shows, by name (other tests' hosts may come and go)."""
        window = self.window()
        if window is None:
            return None
        return sorted(atspi.name_of(n) for n in atspi.walk(window)
                      if atspi.showing(n) and (n.get_description() or "") in ("Unpaired", "Paired", "Connected",
                                                                              "Connecting"))

    def laid_out(self, state):
        """Waits until the window's controls are laid out; its height."""
        screen = menu_driver.screen_box()
        end = time.monotonic() + 20
        try:
            while True:
                window = self.window()
                faults = menu_driver.layout_faults(window, screen) if window else ["no window"]
                if not faults:
                    return menu_driver._extents(window)[3]
                if time.monotonic() > end:
                    self.fail(f"{state}:\n" + "\n".join(faults))
                time.sleep(0.2)
        finally:
            subprocess.run(["import", "-window", "root", os.path.join(OUTPUT, f"others-fit-{state}.png")])

    def follows_while_open(self, state):
        """The window's height while open equals its height when opened afresh on the same devices."""
        for _ in range(5):
            before = self.cards()
            open_height = self.laid_out(state)
            self.click_icon()
            atspi.wait_gone(self.app, "Quit")
            time.sleep(0.6)  # a second click, not the second half of a double click
            self.click_icon()
            atspi.find(self.app, name="Quit")
            fresh = self.laid_out(state + "-reopened")
            if self.cards() == before:
                self.assertEqual(open_height, fresh, f"{state}: {open_height} px while open, {fresh} px afresh")
                return open_height
        self.fail(f"{state}: the devices on the network kept changing")

    def test_the_window_follows_a_device_that_appears_pairs_and_shows_its_catalog(self):
        self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                    "--height", "32", "--SetDockType", "false"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: '("panel" "trayer")' in subprocess.run(
            ["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout, what="trayer")
        viewer_home = os.path.join(self.home, "viewer")
        os.makedirs(os.path.join(viewer_home, "config", "pravio"))
        with open(os.path.join(viewer_home, "config", "pravio", "defaults.json"), "w") as out:
            out.write('{"menu.tab": "others"}')
        self.start([PROGRAM, "--synthetic"], env=environment(viewer_home, PRAVIO_AUTOCONNECT="1"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.app = atspi.find_app("Pravio")
        self.icon = wait_for(tray_icon, what="the icon in the tray")
        time.sleep(0.6)
        self.click_icon()
        atspi.find(self.app, name="Search Devices")
        self.follows_while_open("chooser")

        # A host appears while the window is open.
        # On the test display: a synthetic host does not advertise itself.
        host = self.start([TEST_HOST, "--name", HOST_NAME], env=environment(
            os.path.join(self.home, "host")), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        host_lines = Lines(host)
        host_card = lambda timeout: atspi.find(self.app, timeout=timeout, predicate=lambda n: atspi.name_of(
            n).startswith(HOST_NAME) and n.get_role_name() == "push button")
        host_card(60)
        self.follows_while_open("device-appeared")

        # Picked, it asks for the code, and then shows its catalog.
        atspi.press(host_card(20))
        field = atspi.find(self.app, name="Pairing code", role="text", timeout=60)
        code = wait_for(lambda: host_lines.match(r"^PAIRING (\d{8})$"), timeout=60, what="the code").group(1)
        self.follows_while_open("pairing")
        field = atspi.find(self.app, name="Pairing code", role="text")
        x, y, w, h = menu_driver._extents(field)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
        wait_for(lambda: atspi.find(self.app, name="Pairing code", role="text").get_state_set().contains(
            atspi.Atspi.StateType.FOCUSED), what="the focus in the code field")
        subprocess.run(["xdotool", "type", "--delay", "30", code], check=True)
        catalog = atspi.find(self.app, name="Device catalog", timeout=60)
        atspi.find(self.app, name="Open App", timeout=60)
        self.follows_while_open("catalog")
        catalog = atspi.find(self.app, name="Device catalog")
        cx, cy, cw, ch = menu_driver._extents(catalog)
        self.assertLessEqual(ch, CATALOG_CAP)
        cards = [n for n in atspi.walk(catalog) if atspi.showing(n) and n.get_role_name() == "push button"]
        below = [n for n in cards if not menu_driver._inside(menu_driver._extents(n), (cx, cy, cw, ch))]
        if below:
            self.assertEqual(ch, CATALOG_CAP, "a catalog that scrolls takes its whole height")

        # "Open App" from the catalog scrolled to its end: the applications show from their top.
        subprocess.run(["xdotool", "mousemove", str(cx + cw // 2), str(cy + ch // 2)], check=True)
        for _ in range(10):
            subprocess.run(["xdotool", "click", "5"], check=True)
        atspi.press(atspi.find(self.app, name="Open App"))
        search = atspi.find(self.app, name="Search applications", timeout=20)
        catalog = atspi.find(self.app, name="Device catalog")
        wait_for(lambda: menu_driver._inside(menu_driver._extents(search), menu_driver._extents(catalog)),
                 what="the search field inside the catalog's view")
        self.follows_while_open("applications")


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
