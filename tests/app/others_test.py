#!/usr/bin/python3
"""Two copies of pravio, each on an X server of its own, pair with each other and mirror.

A runs on the test environment's display with a fixture window; B on a second Xvfb. B's window
finds A through mDNS; the code is read from A's pairing panel through AT-SPI and typed into B's
code entry with xdotool; B shows A's screens, windows and apps; A's fixture window opens in a
stream window on B in its colour, and a click there lands in A's window. After both restart, B
reconnects without a code, also when A comes back on another port, and B's stream window goes live
there again. Run inside scripts/testenv with PRAVIO_PROGRAM set.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi  # noqa: E402
from desktop import app_of, free_port, start_xvfb  # noqa: E402
from processes import stop  # noqa: E402

PROGRAM = os.environ["PRAVIO_PROGRAM"]
FIXTURE_COLOUR = (32, 192, 64)
FIXTURE_TITLE = "Fixture Green"
children = []


def wait_for(what, check, timeout=60.0, pause=0.2):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"waited for {what}")
        time.sleep(pause)


class Output:
    """A child's output lines, collected on a thread."""

    def __init__(self, process):
        self.lines = []
        self.process = process
        thread = threading.Thread(target=self._read, daemon=True)
        thread.start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def match(self, pattern):
        for line in list(self.lines):
            found = re.search(pattern, line)
            if found:
                return found
        return None

    def advertised_name(self):
        """The name the program advertises on the network once it listens: the computer's, or the
        one it took when another program on the network had that."""
        listening = self.match(r'Listening on port \d+ as "(.*)"')
        if not listening:
            return None
        name = listening.group(1)
        for line in list(self.lines):
            renamed = re.search(r'mDNS: the name ".*" is taken; advertising as "(.*)"', line)
            if renamed:
                name = renamed.group(1)
        return name


def spawn(args, env, output=True):
    process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE if output else subprocess.DEVNULL,
                               stderr=subprocess.STDOUT if output else subprocess.DEVNULL)
    children.append(process)
    return process, (Output(process) if output else None)


def remember_tab(home, tab):
    folder = os.path.join(home, "config", "pravio")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "defaults.json"), "w") as out:
        out.write('{"menu.tab": "%s"}' % tab)


def program_env(home, port, display):
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_STATE_HOME": os.path.join(home, "state"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "PRAVIO_PORT": str(port),
        "PRAVIO_AUTOCONNECT": "1",
        "DISPLAY": display,
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
    })
    return env


def find(app, timeout=30.0, **query):
    return atspi.find(app, timeout=timeout, **query)


def pixel(display, x, y):
    out = subprocess.run(["import", "-display", display, "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                          "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    found = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
    return tuple(int(v) for v in found.groups())


def near(colour, want, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, want))


def xdotool(display, *args):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, check=True).stdout


def start_fixture(display):
    """A window of one colour that prints where it is clicked."""
    script = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
css = Gtk.CssProvider()
css.load_from_data(b"* {{ background-color: rgb({FIXTURE_COLOUR[0]}, {FIXTURE_COLOUR[1]}, {FIXTURE_COLOUR[2]}); "
                   b"background-image: none; }}")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
window = Gtk.Window(title={FIXTURE_TITLE!r})
window.set_default_size(640, 400)
window.move(200, 200)
area = Gtk.DrawingArea()
area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
def draw(widget, context):
    context.set_source_rgb({FIXTURE_COLOUR[0]} / 255, {FIXTURE_COLOUR[1]} / 255, {FIXTURE_COLOUR[2]} / 255)
    context.paint()
def press(widget, event):
    print("CLICK", int(event.x), int(event.y), flush=True)
area.connect("draw", draw)
area.connect("button-press-event", press)
window.add(area)
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("READY", flush=True)
Gtk.main()
"""
    env = dict(os.environ, DISPLAY=display)
    process, output = spawn(["/usr/bin/python3", "-c", script], env)
    wait_for("the fixture window", lambda: output.match("READY"))
    return process, output


def extents(node):
    component = node.get_component_iface()
    box = (component or node).get_extents(atspi.Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def click(display, node):
    x, y, w, h = extents(node)
    xdotool(display, "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")


def focused(node):
    try:
        return node.get_state_set().contains(atspi.Atspi.StateType.FOCUSED)
    except Exception:
        return False


def type_into(display, app, name, text):
    """Clicks the field until it has the keyboard focus, then types, as a person would."""
    def focus():
        field = find(app, name=name, role="text")
        if focused(field):
            return field
        click(display, field)
        time.sleep(0.2)
        return field if focused(field) else None

    field = wait_for(f"the focus in {name!r}", focus)
    xdotool(display, "type", "--delay", "30", text)
    return field


def press_fresh(app, prefix):
    try:
        atspi.press(atspi.button_with(app, name_prefix=prefix, timeout=5))
        return True
    except Exception:
        return False


def show_others(app, display):
    tab = atspi.find(app, name="Mirror other devices on this computer", role="check box")
    click(display, tab)


def unpaired_card(app, output, timeout=60.0):
    """The unpaired card of the program writing `output`, under the name it advertises now: it takes
    another once the daemon finds that another program had it first."""
    def is_card(node):
        try:
            return (node.get_role_name() == "push button" and (node.get_description() or "") == "Unpaired"
                    and atspi.name_of(node) == output.advertised_name())
        except Exception:
            return False
    return atspi.find(app, predicate=is_card, timeout=timeout)


def dump(app):
    for node in atspi.walk(app):
        try:
            print(node.get_role_name(), repr(atspi.name_of(node)), repr(node.get_description()),
                  "showing" if atspi.showing(node) else "", file=sys.stderr)
        except Exception:
            pass


def main():
    work = tempfile.mkdtemp(prefix="pravio-others-e2e-")
    try:
        display_a = os.environ["DISPLAY"]
        display_b = start_xvfb(children, extensions=("RANDR", "COMPOSITE"))
        spawn(["openbox", "--sm-disable"], dict(os.environ, DISPLAY=display_b), output=False)
        fixture, clicks = start_fixture(display_a)
        home_a, home_b = os.path.join(work, "a"), os.path.join(work, "b")
        port_a, port_b = free_port(), free_port()

        def start_both():
            a, out_a = spawn([PROGRAM], program_env(home_a, port_a, display_a))
            b, out_b = spawn([PROGRAM], program_env(home_b, port_b, display_b))
            return a, out_a, b, out_b

        # B opens on the tab for watching other devices.
        remember_tab(home_b, "others")
        a, out_a, b, out_b = start_both()
        app_a, app_b = app_of(a), app_of(b)

        # B lists A, found on the network and not paired yet; other programs' hosts on the same
        # network are listed too, under names of their own.
        wait_for("A's listener", out_a.advertised_name)

        try:
            card = unpaired_card(app_b, out_a)
        except TimeoutError:
            dump(app_b)
            print("\n".join(out_b.lines), file=sys.stderr)
            raise
        atspi.press(card)

        # The code entry on B, the pairing panel on A; the code goes from one to the other.
        def code_on_a():
            try:
                text = atspi.text_of(find(app_a, name="Pairing code", timeout=1))
            except TimeoutError:
                return None
            return text if re.fullmatch(r"\d{8}", text) else None

        try:
            code = wait_for("the code on A's panel", code_on_a)
        except TimeoutError:
            dump(app_b)
            print("A:", "\n".join(out_a.lines), "B:", "\n".join(out_b.lines), sep="\n", file=sys.stderr)
            raise
        type_into(display_b, app_b, "Pairing code", code)

        # A's screens, windows and apps, with their pictures.
        window_card = atspi.button_with(app_b, name_prefix=FIXTURE_TITLE, timeout=60)
        find(app_b, name="Open App", timeout=30)
        screen = atspi.find(app_b, role="push button", predicate=lambda n: " \u00d7 " in (n.get_description() or ""))
        assert screen is not None
        # The card may lie below the scrolled part of the page: scroll it into view as a person would.
        scroll = find(app_b, name="Device catalog", timeout=10)
        sx, sy, sw, sh = extents(scroll)
        for _ in range(20):
            # The page rebuilds its cards as pictures arrive: look the card up afresh each time.
            window_card = atspi.button_with(app_b, name_prefix=FIXTURE_TITLE)
            wx, wy, ww, wh = extents(window_card)
            if sy <= wy and wy + wh <= sy + sh:
                break
            xdotool(display_b, "mousemove", str(sx + sw // 2), str(sy + sh // 2), "click", "5")
            time.sleep(0.1)
        well = (wx + ww // 2, wy + 10 + int((ww - 20) / 1.6) // 2)
        try:
            wait_for("the fixture's thumbnail on its card", lambda: near(pixel(display_b, *well), FIXTURE_COLOUR))
        except TimeoutError:
            print("card", wx, wy, ww, wh, "well", well, pixel(display_b, *well), file=sys.stderr)
            subprocess.run(["import", "-display", display_b, "-window", "root", "/tmp/i30-b.png"])
            subprocess.run(["import", "-display", display_a, "-window", "root", "/tmp/i30-a.png"])
            raise
        for text in (out_a.lines + out_b.lines):
            assert code not in text, "the code reached the output"

        # The fixture window opens on B in its colour; a click there lands in A's window.
        wait_for("the card pressed", lambda: press_fresh(app_b, FIXTURE_TITLE))
        def search():
            env = dict(os.environ, DISPLAY=display_b)
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", FIXTURE_TITLE], env=env,
                                   capture_output=True, text=True).stdout.split()
            return found or None

        stream = wait_for("the stream window", search)[0]

        def centre():
            geometry = xdotool(display_b, "getwindowgeometry", "--shell", stream)
            values = dict(line.split("=") for line in geometry.split())
            return int(values["X"]) + int(values["WIDTH"]) // 2, int(values["Y"]) + int(values["HEIGHT"]) // 2

        wait_for("the fixture's colour in the stream window", lambda: near(pixel(display_b, *centre()), FIXTURE_COLOUR))
        cx, cy = centre()
        xdotool(display_b, "mousemove", str(cx), str(cy), "click", "1")
        wait_for("the click in A's window", lambda: clicks.match(r"CLICK \d+ \d+"))

        # A ends as a crash would (a quit ends its streams for good) and comes back on another port: B's
        # link finds it there by itself, and A greets it as paired, without a code.
        viewer_log = os.path.join(home_b, "state", "pravio", "Pravio-Viewer.log")

        def viewer_lines():
            if not os.path.exists(viewer_log):
                return []
            with open(viewer_log, errors="replace") as lines:
                return lines.read().splitlines()

        a.kill()
        a.wait(timeout=30)
        wait_for("B retrying", lambda: any("(reconnect)" in line for line in viewer_lines()))
        port_a = free_port()
        a, out_a = spawn([PROGRAM], program_env(home_a, port_a, display_a))
        app_a = app_of(a)

        def greeted_there():
            lines = viewer_lines()
            found = [i for i, line in enumerate(lines) if line.endswith(f"found at 127.0.0.1:{port_a}")]
            return found and any("paired true" in line for line in lines[found[0]:])

        try:
            wait_for("B's link on A's new port, paired", greeted_there, timeout=90)
        except TimeoutError:
            print("B's viewer log:", "\n".join(viewer_lines()[-60:]), sep="\n", file=sys.stderr)
            print("A:", "\n".join(out_a.lines[-20:]), file=sys.stderr)
            raise
        assert not any(atspi.name_of(n) == "Pairing code" and atspi.showing(n) for n in atspi.walk(app_b))

        # B's stream window opens A's window again at once and it goes live there, before or after A's
        # first listing; a click in it lands in A's window once more.
        try:
            wait_for("the stream live on A again", lambda: out_a.match(r"Stream \d+ live: "))
        except TimeoutError:
            print("A:", "\n".join(out_a.lines[-30:]), file=sys.stderr)
            raise
        assert not out_a.match(r"Stream \d+ ended: notFound"), "\n".join(out_a.lines[-30:])
        stream = wait_for("the stream window again", search)[0]
        wait_for("the fixture's colour in the stream window again",
                 lambda: near(pixel(display_b, *centre()), FIXTURE_COLOUR))
        clicked = len([line for line in list(clicks.lines) if line.startswith("CLICK")])
        cx, cy = centre()
        xdotool(display_b, "mousemove", str(cx), str(cy), "click", "1")
        wait_for("the click in A's window again",
                 lambda: len([line for line in list(clicks.lines) if line.startswith("CLICK")]) > clicked)

        # After both restart, B reconnects without a code.
        stop(b, grace=10.0)
        stop(a, grace=10.0)
        a, out_a, b, out_b = start_both()
        app_a, app_b = app_of(a), app_of(b)
        card = atspi.button_with(app_b, description="Paired", timeout=60)
        atspi.press(card)

        # Picked before the network showed A again, the page offers Connect once it does.
        def catalog():
            try:
                return atspi.button_with(app_b, name_prefix=FIXTURE_TITLE, timeout=1)
            except TimeoutError:
                pass
            try:
                atspi.press(find(app_b, name="Connect", role="push button", timeout=1))
            except Exception:
                pass
            return None

        wait_for("A's catalog after the restart", catalog)
        assert not any(atspi.name_of(n) == "Pairing code" and atspi.showing(n) for n in atspi.walk(app_b))

        # A typed address keeps its page through the welcome, which names the host by its ID.
        click(display_b, find(app_b, name="Disconnect", role="push button"))
        wait_for("the connect card", lambda: press_fresh(app_b, "Back"))

        def search_sheet():
            press_fresh(app_b, "Search Devices")
            try:
                return find(app_b, name="Address", role="text", timeout=2)
            except TimeoutError:
                return None

        wait_for("the search sheet", search_sheet)
        typed = f"127.0.0.1:{port_a}"
        field = type_into(display_b, app_b, "Address", typed)
        wait_for("the typed address", lambda: atspi.text_of(field) == typed)
        xdotool(display_b, "key", "Return")
        try:
            atspi.button_with(app_b, name_prefix=FIXTURE_TITLE, timeout=60)
        except TimeoutError:
            dump(app_b)
            subprocess.run(["import", "-display", display_b, "-window", "root", "/tmp/i30-b.png"])
            print("\n".join(out_b.lines[-30:]), file=sys.stderr)
            raise
        print("ok")
    finally:
        for process in reversed(children):
            stop(process, grace=10.0)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
