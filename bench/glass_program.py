#!/usr/bin/python3
"""The program's two sides for the glass-to-glass benchmark, started and paired as a user does.

    glass_program.py PROGRAM HOST_DISPLAY VIEWER_DISPLAY WORK HOST_STAGES VIEWER_STAGES [VIEWER_CODECS]

The host runs on HOST_DISPLAY beside openbox and a tray (trayer), as on a desktop; the viewer on
VIEWER_DISPLAY shows its window on the tab for other devices. The viewer finds the host on the
network and asks to pair; the code is read from the host's pairing panel through AT-SPI and typed
into the viewer's code entry. Each side writes its stage records to its file. VIEWER_CODECS, when
given, holds the viewer's greeting to those codecs (comma-separated, as PRAVIO_VIEWER_CODECS). Prints
"HOST <pid>" and "VIEWER <pid>"; once paired, the card's press opens the host's screen in the
viewer's default window: "OPENED <window id>" once it is mapped, then "READY". Then it reads
commands from standard input, one a line:
    open     presses the host's card again -> "OPENED <window id>"
Closing that window is left to the caller, as a person would do it through the window manager.
Everything started here stops when the input ends or on SIGTERM. Run inside scripts/testenv.
"""
import os
import re
import signal
import subprocess
import sys
import time

PROGRAM, HOST_DISPLAY, VIEWER_DISPLAY, WORK, HOST_STAGES, VIEWER_STAGES = sys.argv[1:7]
VIEWER_CODECS = sys.argv[7] if len(sys.argv) > 7 else None
os.environ["PRAVIO_PROGRAM"] = PROGRAM
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
import atspi  # noqa: E402
from desktop import app_of, free_port  # noqa: E402
from others_test import (children, dump, program_env, remember_tab, spawn, type_into,  # noqa: E402
                         unpaired_card, wait_for)
from processes import stop  # noqa: E402


def say(line):
    print(line, flush=True)


def on_display(display, args):
    spawn(args, dict(os.environ, DISPLAY=display), output=False)


def has_tray(display):
    return '("panel" "trayer")' in subprocess.run(
        ["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display), capture_output=True,
        text=True).stdout


def start_desktop(display, tray):
    # A second pair of programs on the same desktop (another codec) finds it set up already.
    if tray and has_tray(display):
        return
    on_display(display, ["openbox", "--sm-disable"])
    if not tray:
        return
    on_display(display, ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                         "--height", "32", "--SetDockType", "false"])
    # The program looks for a tray once, when it starts: the tray's panel is up before.
    wait_for("trayer", lambda: has_tray(display))


def start_program(home, display, stages, codecs=None):
    env = program_env(home, free_port(), display)
    env["PRAVIO_STAGE_LOG"] = stages
    if codecs:
        env["PRAVIO_VIEWER_CODECS"] = codecs
    return spawn([PROGRAM], env)


def stream_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Pravio"],
                           env=dict(os.environ, DISPLAY=VIEWER_DISPLAY), capture_output=True, text=True)
    return set(found.stdout.split())


def new_window(before, timeout=60):
    return sorted(wait_for("the stream window", lambda: stream_windows() - before, timeout=timeout))[0]


def host_card(app, host_name):
    """The host's card in the list of devices, or the card of its screen where its own page shows."""
    # Once linked, the card takes the name the host gives itself, without the number the network
    # added where two computers share a name.
    names = {host_name, re.sub(r" #\d+$", "", host_name)}

    def is_card(node):
        try:
            return node.get_role_name() == "push button" and (
                atspi.name_of(node) in names or " \u00d7 " in (node.get_description() or ""))
        except Exception:
            return False
    return atspi.find(app, predicate=is_card, timeout=30)


def open_screen(app, host_name):
    """Presses the host's card, or its screen's card where the host's page shows, until a stream
    window opens."""
    before = stream_windows()
    end = time.monotonic() + 60
    while True:
        # The page rebuilds its cards as pictures arrive: the card is looked up afresh.
        atspi.press(host_card(app, host_name))
        try:
            return new_window(before, timeout=5)
        except TimeoutError:
            if time.monotonic() > end:
                raise


def show_failure(app, host_out, viewer_out):
    dump(app)
    print("host:", *host_out.lines[-30:], "viewer:", *viewer_out.lines[-30:], sep="\n", file=sys.stderr)


def main():
    start_desktop(HOST_DISPLAY, tray=True)
    host_home, viewer_home = os.path.join(WORK, "program-host"), os.path.join(WORK, "program-viewer")
    remember_tab(viewer_home, "others")
    host, host_out = start_program(host_home, HOST_DISPLAY, HOST_STAGES)
    viewer, viewer_out = start_program(viewer_home, VIEWER_DISPLAY, VIEWER_STAGES, VIEWER_CODECS)
    say(f"HOST {host.pid}")
    say(f"VIEWER {viewer.pid}")
    host_app, viewer_app = app_of(host), app_of(viewer)

    wait_for("the host's listener", host_out.advertised_name)
    before = stream_windows()

    # A program of an earlier run may still hold the host's name, so the host may take another.
    atspi.press(unpaired_card(viewer_app, host_out))
    host_name = host_out.advertised_name()

    def code_on_host():
        try:
            text = atspi.text_of(atspi.find(host_app, name="Pairing code", timeout=1))
        except TimeoutError:
            return None
        return text if len(text) == 8 and text.isdigit() else None

    type_into(VIEWER_DISPLAY, viewer_app, "Pairing code", wait_for("the code on the host's panel", code_on_host))
    try:
        # Once paired, the card's press goes on to open the host's screen; where the host's own
        # page shows instead, its screen's card is pressed.
        try:
            opened = new_window(before, timeout=10)
        except TimeoutError:
            opened = open_screen(viewer_app, host_name)
        say(f"OPENED {opened}")
        say("READY")
        for line in sys.stdin:
            if line.strip() == "open":
                say(f"OPENED {open_screen(viewer_app, host_name)}")
    except (TimeoutError, AssertionError):
        show_failure(viewer_app, host_out, viewer_out)
        raise


def end(*_):
    raise SystemExit(0)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, end)
    try:
        main()
    finally:
        for process in reversed(children):
            stop(process, grace=10.0)
