#!/usr/bin/python3
"""Finds, reads and presses a program's controls through AT-SPI, as a screen reader does.

As a module:  app = find_app("Pravio"); field = find(app, name="Pairing code"); text_of(field)
From a shell: atspi.py text APP NAME        prints the text of the first showing control named NAME
              atspi.py press APP NAME       presses it
              atspi.py gone APP NAME        waits until no showing control has that name
              atspi.py tree APP             prints the application's tree
Every command waits up to --timeout seconds (default 20) for what it looks for. Needs the
accessibility bus of scripts/testenv and Debian's python3 with gir1.2-atspi-2.0.
"""
import argparse
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The interface getters are the ones every at-spi2 release has, deprecated in the newest.
warnings.filterwarnings("ignore", category=DeprecationWarning)


def _children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    kids = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            child = None
        if child is not None:
            kids.append(child)
    return kids


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def walk(node):
    yield node
    for child in _children(node):
        yield from walk(child)


def find_app(name, timeout=20.0):
    """The application whose accessible name is `name`."""
    end = time.monotonic() + timeout
    while True:
        desktop = Atspi.get_desktop(0)
        for app in _children(desktop):
            if name_of(app) == name:
                return app
        if time.monotonic() > end:
            raise TimeoutError(f"no application {name!r} on the accessibility bus")
        time.sleep(0.1)


def find(root, name=None, role=None, only_showing=True, timeout=20.0, predicate=None):
    """The first control under `root` with that accessible name (and role name), or raises."""
    end = time.monotonic() + timeout
    while True:
        for node in walk(root):
            if name is not None and name_of(node) != name:
                continue
            if role is not None and node.get_role_name() != role:
                continue
            if only_showing and not showing(node):
                continue
            if predicate is not None and not predicate(node):
                continue
            return node
        if time.monotonic() > end:
            raise TimeoutError(f"no control named {name!r}")
        time.sleep(0.1)


def button_with(root, description=None, name_prefix=None, timeout=30.0, name=None, only_showing=True):
    """The first showing push button with that description and that name, or whose name starts so;
    with `only_showing` false also one scrolled out of its list's view."""
    def matches(node):
        try:
            if node.get_role_name() != "push button":
                return False
            if description is not None and (node.get_description() or "") != description:
                return False
            if name is not None and name_of(node) != name:
                return False
            return name_prefix is None or name_of(node).startswith(name_prefix)
        except Exception:
            return False
    return find(root, predicate=matches, timeout=timeout, only_showing=only_showing)


def wait_gone(root, name, timeout=20.0):
    end = time.monotonic() + timeout
    while any(name_of(n) == name and showing(n) for n in walk(root)):
        if time.monotonic() > end:
            raise TimeoutError(f"{name!r} is still showing")
        time.sleep(0.1)


def text_of(node):
    """A text field's own text; for anything else its accessible name."""
    try:
        text = node.get_text_iface()
    except Exception:
        text = None
    if text is not None:
        return Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
    return name_of(node)


def press(node):
    action = node.get_action_iface()
    if action is None:
        raise RuntimeError(f"{name_of(node)!r} can't be pressed")
    for i in range(Atspi.Action.get_n_actions(action)):
        if Atspi.Action.get_action_name(action, i) in ("press", "click", "activate"):
            return Atspi.Action.do_action(action, i)
    return Atspi.Action.do_action(action, 0)


def extents(node):
    """The control's rectangle on the screen: x, y, width, height."""
    box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["text", "press", "gone", "tree", "extents"])
    parser.add_argument("app")
    parser.add_argument("name", nargs="?")
    parser.add_argument("--timeout", type=float, default=20.0)
    args = parser.parse_args()
    app = find_app(args.app, args.timeout)
    if args.command == "tree":
        for node in walk(app):
            print(node.get_role_name(), repr(name_of(node)), "showing" if showing(node) else "")
        return
    if args.command == "gone":
        wait_gone(app, args.name, args.timeout)
        return
    node = find(app, name=args.name, timeout=args.timeout)
    if args.command == "text":
        print(text_of(node))
    elif args.command == "extents":
        print(*extents(node))
    else:
        press(node)


if __name__ == "__main__":
    try:
        main()
    except TimeoutError as error:
        print(error, file=sys.stderr)
        sys.exit(1)
