#!/usr/bin/python3
"""Reads the program's menu window through AT-SPI for the end-to-end tests, as a screen reader does.

    menu_driver.py extents APP NAME      x y width height (screen) of the first showing control named NAME
    menu_driver.py checked APP NAME      1 when the switch named NAME is on, else 0
    menu_driver.py toggle APP NAME       flips the switch named NAME
    menu_driver.py matching APP REGEX    the name of the first showing control whose name matches REGEX
Each waits up to 20 s for the control.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi  # noqa: E402
from gi.repository import Atspi  # noqa: E402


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
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
