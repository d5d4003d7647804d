#!/usr/bin/python3
"""The program's windows hold up in both appearances: every showing control in every state the
program reaches in ordinary use is inside its window, every window inside the screen's free area
(without the panels that reserve room), the menu window against its tray icon and never over it;
texts show whole (or elided on purpose) and read with enough contrast against what lies behind them.
One of the devices has a name too long for any row or card: it is cut there, never widens a window,
and shows whole in a tooltip on hover, which reads in both appearances too.

The program runs on an X server of its own (2560 x 1440, openbox, trayer at the bottom reserving its
room) with a session bus of its own, where a stand-in desktop portal answers the appearance setting;
each state is looked at in the light and then in the dark appearance, switched while the windows
are open. Test hosts on the network are the devices it finds; one of them is paired, browsed and
watched. Three other copies of the program pair with it, one watches. The maker's web site is a
stand-in on loopback (the test's own name resolution and certificate authority, in the test
environment's private mounts) that offers a newer build. A last copy, whose desktop lacks the XTEST
extension, shows the permission sheet. A screenshot of each state in each appearance goes to
$PRAVIO_TEST_OUTPUT as layout-<appearance>-<state>.png.

The states come in two walks, each a run of its own, so that they can run side by side: "others"
(the default: the intro, the mirror tab, settings and the others tab with its devices, applications
and a stream window) and "this-computer" (devices pairing with this computer and watching it, then
the permission sheet).

With --placement it looks instead at where the menu window goes, at 2560 x 1440 and 1366 x 768 (or
the sizes named) with the tray at the bottom with a strut, at the bottom without one and at the
top: the first opening after a restart with the others tab last used, a device appearing while it
is open, a device page and Back, the get-the-app card closed, and a strut that appears while it is
open.
    PRAVIO_PROGRAM=... PRAVIO_TEST_HOST=... layout_test.py [others | this-computer | --placement [WxH...]]
    (inside scripts/testenv)
"""
import http.server
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from desktop import (Output, app_of, free_port, luminance, program_environment, screenshot,  # noqa: E402
                     start_desktop, start_session_bus, start_xvfb, tray_icon)
from layout_checks import ground_of, inside, intersects, problems_in  # noqa: E402
from processes import stop  # noqa: E402
from processes import wait_for as wait_until  # noqa: E402

PROGRAM = os.environ["PRAVIO_PROGRAM"]
TEST_HOST = os.environ["PRAVIO_TEST_HOST"]
# The maker's web site, as the program was built with it.
WEBSITE = os.environ.get("PRAVIO_WEBSITE") or "https://pravio.example"
MANIFEST_PATH = "/downloads/pravio-linux.json"
OUTPUT = os.environ.get("PRAVIO_TEST_OUTPUT") or tempfile.gettempdir()
SCREEN = (2560, 1440)
children = []
WINDOW_TITLE = "Layout Notes"
# A device named longer than any row or card has room for.
LONG_NAME = "The Very Long Named Workstation In The Upstairs Study Room"
# A window of one colour for the hosts to offer.
FIXTURE = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title={WINDOW_TITLE!r})
window.set_default_size(640, 400)
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("READY", flush=True)
Gtk.main()
"""


def wait_for(what, check, timeout=60.0):
    return wait_until(check, timeout=timeout, what=what)


def spawn(args, env, output=True, stdin=None):
    process = subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.PIPE if output else subprocess.DEVNULL,
                               stderr=subprocess.STDOUT if output else subprocess.DEVNULL)
    children.append(process)
    return process, (Output(process) if output else None)


def set_text(field, text):
    atspi.Atspi.EditableText.set_text_contents(field.get_editable_text_iface(), text)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=True).stdout


class StandInSite:
    """The maker's web site on loopback. Its name resolves to 127.0.0.1 and its certificate's
    authority is the only one the system trusts, both through bind mounts over /etc/hosts and
    /etc/ssl/certs that only the test environment's private mount namespace sees. It answers the
    update manifest once a release is `offer`ed, and 404 until then."""

    def __init__(self, work, address):
        url = urllib.parse.urlsplit(address)
        self.release = None
        folder = os.path.join(work, "site")
        authorities = os.path.join(folder, "certs")
        os.makedirs(authorities)
        key, certificate = os.path.join(folder, "key.pem"), os.path.join(authorities, "site.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", f"/CN={url.hostname}", "-addext", f"subjectAltName=DNS:{url.hostname}",
                        "-keyout", key, "-out", certificate], check=True, capture_output=True)
        subprocess.run(["openssl", "rehash", authorities], check=True, capture_output=True)
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as out:
            out.write(f"127.0.0.1 localhost\n127.0.0.1 {url.hostname}\n")
        for source, target in ((hosts, "/etc/hosts"), (authorities, "/etc/ssl/certs")):
            subprocess.run(["mount", "--bind", source, target], check=True)
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if site.release is None or urllib.parse.urlsplit(self.path).path != MANIFEST_PATH:
                    self.send_error(404)
                    return
                body = json.dumps(site.release).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", url.port or 443), Handler)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(certificate, key)
        self.server.socket = tls.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def offer(self, version, build):
        self.release = {"version": version, "build": build, "url": WEBSITE.rstrip("/") + "/downloads/"}


class Walk:
    """The program and what the test has looked at so far."""

    def __init__(self, work):
        self.work = work
        self.problems = []
        self.looked = []
        self.hosts = []
        self.peers = []
        self.port = free_port()
        self.screen = SCREEN
        # The tray's edge where the window must lie against the icon ("top", "bottom"); None
        # where only the free area is checked.
        self.edge = None

    # The appearance, switched through the portal while everything stays open.
    def set_appearance(self, word):
        self.portal.stdin.write((word + "\n").encode())
        self.portal.stdin.flush()
        wait_for(f"the portal to say {word}", lambda: self.portal_out.last(f"^CHANGED {word}$"), timeout=10)
        self.portal_out.lines.clear()

    def start_program(self):
        env = program_environment(self.work, PRAVIO_PORT=str(self.port), PRAVIO_FREEZE_ANIMATION="1")
        env.pop("PRAVIO_AUTOCONNECT", None)
        env.pop("PRAVIO_APPEARANCE", None)
        self.program, self.program_out = spawn([PROGRAM, "--synthetic"], env)
        self.app = app_of(self.program)

    def start_unpermitted_program(self):
        """The program again, a fresh copy, its windows on this display but sharing a desktop
        without XTEST: it can't type and click for viewers, so its permission sheet shows."""
        self.program.terminate()
        wait_for("the program to quit", lambda: self.program.poll() is not None and not tray_icon())
        desktop = start_xvfb(children, without=("XTEST",))
        home = os.path.join(self.work, "unpermitted")
        # The intro has been looked at already.
        env = program_environment(home, DISPLAY=desktop, PRAVIO_PORT=str(free_port()), PRAVIO_FREEZE_ANIMATION="1",
                                  PRAVIO_AUTOCONNECT="1")
        self.program, self.program_out = spawn([PROGRAM, "-display", os.environ["DISPLAY"]], env)
        self.app = app_of(self.program)

    def start_peer(self):
        """Another copy of the program on an X server of its own, as a device that watches; its
        process and accessible application."""
        display = start_xvfb(children)
        spawn(["openbox", "--sm-disable"], dict(os.environ, DISPLAY=display), output=False)
        home = os.path.join(self.work, f"peer-{len(self.peers)}")
        os.makedirs(os.path.join(home, "config", "pravio"))
        with open(os.path.join(home, "config", "pravio", "defaults.json"), "w") as out:
            out.write('{"menu.tab": "others"}')
        env = program_environment(home, DISPLAY=display, PRAVIO_PORT=str(free_port()), PRAVIO_AUTOCONNECT="1")
        peer, _ = spawn([PROGRAM, "--synthetic"], env)
        self.peers.append(peer)
        return peer, app_of(peer)

    def start_host(self, name, port=0):
        """A test host on the network under `name`; started again, it keeps its identity."""
        env = dict(os.environ)
        home = os.path.join(self.work, "host-" + name.replace(" ", "-"))
        env.update({
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_STATE_HOME": os.path.join(home, "state"),
            "PRAVIO_PORT": str(port),
        })
        # On a desktop of their own: hosts on the synthetic one do not advertise themselves.
        env["DISPLAY"] = self.host_display
        process, out = spawn([TEST_HOST, "--name", name], env)
        listening = wait_for(f"{name} to listen", lambda: out.last(r"^PORT (\d+)"), timeout=60)
        self.hosts = [h for h in self.hosts if h[0] != name] + [(name, process, out, int(listening[1]))]
        return process, out

    def start_host_desktop(self):
        """The X server the test hosts share, with a window for them to offer."""
        self.host_display = start_xvfb(children)
        env = dict(os.environ, DISPLAY=self.host_display)
        spawn(["openbox", "--sm-disable"], env, output=False)
        _, out = spawn(["/usr/bin/python3", "-c", FIXTURE], env)
        wait_for("the window on the hosts' desktop", lambda: out.last("^READY$"))

    def windows(self):
        """The program's showing top-level windows as (node, extents)."""
        found = []
        for top in atspi._children(self.app):
            if atspi.showing(top):
                box = atspi.extents(top)
                if box[2] > 0 and box[3] > 0:
                    found.append((top, box))
        return found

    def settled(self):
        """A screenshot once two in a row agree (the windows have finished repainting)."""
        previous = None
        end = time.monotonic() + 20
        while True:
            png, pixels = screenshot()
            if previous is not None and numpy.array_equal(previous, pixels):
                return png, pixels
            if time.monotonic() > end:
                return png, pixels
            previous = pixels
            time.sleep(0.25)

    def switch(self, appearance, follows):
        """Switches the appearance; when the windows `follow` it, waits until they have."""
        before = screenshot()[1] if follows else None
        self.set_appearance(appearance)
        if follows:
            wait_for(f"the windows to turn {appearance}",
                     lambda: not numpy.array_equal(screenshot()[1], before), timeout=30)

    def look(self, state, settle=True, follows=True):
        """Checks every showing control of every showing window, light and then dark. Windows
        that `follow` the appearance change when it does; a moving picture never `settle`s."""
        for appearance in ("light", "dark"):
            if appearance == "dark":
                self.switch("dark", follows)
            for attempt in range(3):
                # A moving picture never settles; nothing else shows beside it.
                png, pixels = self.settled() if settle else screenshot()
                windows = self.windows()
                found = [] if windows else ["no window shows"]
                for top, box in windows:
                    others = [other for node, other in windows if other != box]
                    found += problems_in(top, box, pixels, self.screen, appearance, others)
                found += placement_problems(windows, self.edge)
                # A window that changed while it was looked at (a stream that gave up redialling) is
                # looked at again as it is now, so controls and pixels come from one state: its
                # controls can change before its pixels do, so a problem is looked at once more
                # after the windows have settled again.
                if not settle or (not found or attempt == 2) and numpy.array_equal(screenshot()[1], pixels):
                    break
            with open(os.path.join(OUTPUT, f"layout-{appearance}-{state}.png"), "wb") as out:
                out.write(png)
            for problem in found:
                self.problems.append(f"{state} ({appearance}): {problem}")
                print("PROBLEM", self.problems[-1], file=sys.stderr, flush=True)
        self.looked.append(state)
        self.switch("light", follows)


def work_area():
    """The free area of the screen as the window manager states it: (x, y, width, height)."""
    words = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True).stdout
    numbers = [int(n) for n in re.findall(r"\d+", words.split("=", 1)[-1])]
    return tuple(numbers[:4])


def placement_problems(windows, edge):
    """Windows outside the free area; and, with the tray at `edge`, the menu window (the one with
    Quit) away from its icon's side or over the icon."""
    area = work_area()
    found = []
    for top, box in windows:
        if not inside(box, area, slack=0):
            found.append(f"window {atspi.name_of(top)!r} at {box} is not inside the free area {area}")
    icon = tray_icon()
    menu = next((box for top, box in windows
                 if any(atspi.name_of(n) == "Quit" and atspi.showing(n) for n in atspi.walk(top))), None)
    if edge is None or menu is None or icon is None:
        return found
    if intersects(menu, icon):
        found.append(f"the menu window at {menu} covers its icon at {icon}")
    # Between the icon's edge and the window's, on the side away from the panel.
    apart = icon[1] - (menu[1] + menu[3]) if edge == "bottom" else menu[1] - (icon[1] + icon[3])
    if not 0 <= apart <= 8:
        found.append(f"the menu window at {menu} is {apart} px from its icon at {icon}, not against it")
    if not menu[0] <= icon[0] + icon[2] // 2 < menu[0] + menu[2]:
        found.append(f"the menu window at {menu} is not beside its icon at {icon}")
    return found


def press(app, name, role=None, timeout=30):
    atspi.press(atspi.find(app, name=name, role=role, timeout=timeout))


def scroll_to(app, name, over, timeout=30):
    """Turns the wheel over `over` (a scrolling view's control) until a control named `name` shows,
    as a person scrolls down to a button below the view's edge; the control."""
    end = time.monotonic() + timeout
    # Where `over` is before the view moves.
    x, y, w, h = atspi.extents(over)
    while True:
        found = next((n for n in atspi.walk(app) if atspi.name_of(n) == name and atspi.showing(n)), None)
        if found is not None:
            return found
        if time.monotonic() > end:
            raise TimeoutError(f"{name!r} never scrolled into view")
        xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "5")
        time.sleep(0.1)


def showing_named(app, name):
    return any(atspi.name_of(n) == name and atspi.showing(n) for n in atspi.walk(app))


def count_showing(app, name):
    return sum(1 for n in atspi.walk(app) if atspi.name_of(n) == name and atspi.showing(n))


def pair_peer(walk, look=None):
    """Another copy of the program pairs with this computer by the code on the panel, looked at as
    `look` when named; its process and accessible application."""
    app = walk.app
    process, peer = walk.start_peer()
    press(peer, "Search Devices", timeout=60)
    set_text(atspi.find(peer, name="Address", role="text"), f"127.0.0.1:{walk.port}")
    press(peer, "Connect", role="push button")
    code = wait_for("the code on the panel", lambda: next(
        (atspi.text_of(n) for n in atspi.walk(app) if atspi.name_of(n) == "Pairing code" and atspi.showing(n)
         and re.fullmatch(r"\d{8}", atspi.text_of(n))), None))
    if look:
        walk.look(look)
    set_text(atspi.find(peer, name="Pairing code", role="text", timeout=60), code)
    atspi.wait_gone(app, "Pairing code", timeout=60)
    return process, peer


def hover_shows(walk, where, name, state, follows=True):
    """The mouse rests on `where` (a control, or a rectangle such as the tray icon's): a tooltip
    saying `name` comes up beside it, drawn in the appearance's own colours and readable, in the
    light and the dark appearance. Without windows that `follow` the switch of appearance, the
    tooltip itself shows when the program has switched."""
    for appearance in ("light", "dark"):
        if appearance == "dark":
            walk.switch("dark", follows)
        x, y, w, h = where if isinstance(where, tuple) else atspi.extents(where)

        def shown():
            # A tooltip is a window of its own: a label among the program's top-level windows.
            for top in atspi._children(walk.app):
                try:
                    if atspi.showing(top) and atspi.name_of(top) == name and \
                            top.get_role_name() in ("label", "tool tip"):
                        return top, atspi.extents(top)
                except Exception:
                    pass
            return None

        found = [f"no tooltip {name!r} on hover"]
        for attempt in range(5):
            # Off and back on, so the rest is a new one whatever the mouse did before.
            xdotool("mousemove", "0", "0")
            xdotool("mousemove", str(x + w // 2), str(y + h // 2))
            try:
                tip, box = wait_for(f"the tooltip {name!r}", shown, timeout=10)
            except AssertionError:
                continue
            png, pixels = screenshot()
            tx, ty, tw, th = box
            ground = ground_of(pixels[ty:ty + th, tx:tx + tw])
            found = [f"the tooltip: {problem}" for problem in problems_in(tip, box, pixels, walk.screen, appearance)]
            if (appearance == "dark") != (float(luminance(ground.astype(numpy.float64))) < 0.2):
                found.append(f"the tooltip is drawn on #{bytes(ground.astype(numpy.uint8)).hex()}")
                # Asked again: the program may have heard of the switch after the tooltip came up.
                continue
            with open(os.path.join(OUTPUT, f"layout-{appearance}-{state}-hover.png"), "wb") as out:
                out.write(png)
            break
        for problem in found:
            walk.problems.append(f"{state} ({appearance}): {problem}")
            print("PROBLEM", walk.problems[-1], file=sys.stderr, flush=True)
        walk.looked.append(f"{state}-hover-{appearance}")
    xdotool("mousemove", "0", "0")
    walk.switch("light", follows)


def open_menu_window(walk):
    icon = wait_for("the icon in the tray", tray_icon)
    if showing_named(walk.app, "Quit"):
        return
    x, y, w, h = icon
    xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
    atspi.find(walk.app, name="Quit", timeout=30)


def close_intro(walk, look):
    # First launch: the intro beside the tray.
    atspi.find(walk.app, name="Pravio lives in the system tray", timeout=60)
    if look:
        walk.look("intro")
    press(walk.app, "Close")
    atspi.wait_gone(walk.app, "Pravio lives in the system tray")


def others_side(walk):
    """The intro, the mirror tab and settings, then the others tab: the chooser, a device, its
    applications and a stream window."""
    app = walk.app
    close_intro(walk, look=True)
    # The tray icon's tooltip, before the window opens.
    hover_shows(walk, wait_for("the icon in the tray", tray_icon), "Pravio", "tray", follows=False)

    # The menu window: the mirror tab with nothing paired, then with mirroring off.
    open_menu_window(walk)
    walk.look("mirror")
    press(app, "Mirror this computer", role="check box")
    wait_for("mirroring off", lambda: not atspi.find(app, name="Mirror this computer", role="check box")
             .get_state_set().contains(atspi.Atspi.StateType.CHECKED))
    walk.look("mirror-off")
    press(app, "Mirror this computer", role="check box")
    press(app, "Settings")
    atspi.find(app, name="Check for Updates")
    # The first check, when the window first showed, found no manifest.
    atspi.find(app, name="Couldn\u2019t check for updates", timeout=60)
    walk.look("settings")

    # The site offers a newer build: the settings offer its download, the footer its badge.
    walk.site.offer("99.0", 2**62)
    press(app, "Check for Updates")
    atspi.find(app, name="Download 99.0", timeout=60)
    walk.look("settings-update")
    press(app, "Close Settings")
    atspi.wait_gone(app, "Download 99.0")
    atspi.find(app, name="Update Available")
    walk.look("update-badge")

    # The others tab: the chooser with 0, 1, 2 and 5 devices, found while the window is open.
    press(app, "Mirror other devices on this computer")
    atspi.find(app, name="Search Devices")
    walk.look("others-0")
    names = [LONG_NAME, "Layout Bravo", "Layout Charlie", "Layout Delta", "Layout Echo"]
    for count, upto in ((1, 1), (2, 2), (5, 5)):
        for name in names[len(walk.hosts):upto]:
            walk.start_host(name)
        for name in names[:upto]:
            atspi.button_with(app, name_prefix=name)
        walk.look(f"others-{count}")
        if count == 2:
            # Beside another card the long name is cut: all of it on hover.
            hover_shows(walk, atspi.button_with(app, name=LONG_NAME), LONG_NAME, "others-2")

    # The search sheet.
    press(app, "Search Devices")
    atspi.find(app, name="Address", role="text")
    walk.look("search-sheet")
    # Below the tips: scrolled to, as a person would.
    atspi.press(scroll_to(app, "Done", atspi.find(app, name="Search Devices", role="label")))
    atspi.wait_gone(app, "Address")

    # A device page: the code entry, then the catalog once paired.
    name, host, host_out, port = walk.hosts[0]
    atspi.press(atspi.button_with(app, name_prefix=name))
    field = atspi.find(app, name="Pairing code", role="text", timeout=60)
    code = wait_for("the test host's code", lambda: host_out.last(r"^PAIRING (\d{8})$"))[1]
    walk.look("device-code")
    # The page's header cuts the name: all of it on hover.
    hover_shows(walk, atspi.find(app, name=LONG_NAME, role="label"), LONG_NAME, "device-code")
    editable = field.get_editable_text_iface()
    atspi.Atspi.EditableText.set_text_contents(editable, code)
    atspi.find(app, name="Open App", timeout=60)
    walk.look("device-page")
    press(app, "Open App")
    atspi.find(app, name="Search applications", timeout=30)
    walk.look("app-page")
    # The application page's own Back, inside the device page (which has one of its own above).
    atspi.press([n for n in atspi.walk(app) if atspi.name_of(n) == "Back" and atspi.showing(n)][-1])

    # A stream window: live, then reconnecting once its host is lost.
    atspi.press(atspi.button_with(app, name_prefix=WINDOW_TITLE))
    stream = wait_for("the stream window", lambda: next(
        (top for top, _ in walk.windows() if WINDOW_TITLE in atspi.name_of(top)), None))
    walk.look("stream-live", settle=False, follows=False)
    host.kill()
    host.wait()
    atspi.find(stream, predicate=lambda n: atspi.name_of(n).startswith("Reconnecting to"), timeout=60)
    walk.look("stream-reconnecting", follows=False)


def this_computers_side(walk):
    """Another device pairs by the code on the panel and starts watching while the window is
    open, then is disconnected and forgotten."""
    app = walk.app
    close_intro(walk, look=False)
    open_menu_window(walk)
    press(app, "Mirror other devices on this computer")
    press(app, "Mirror this computer on Another Device")
    atspi.find(app, name="Mirror this computer", role="check box")
    walk.look("mirror-again")
    _, peer = pair_peer(walk, look="pairing-panel")
    open_menu_window(walk)
    atspi.press(atspi.button_with(peer, name_prefix="Notes"))
    atspi.find(app, name="Disconnect", timeout=60)
    walk.look("mirror-watching")
    # Two more devices pair and go away again: three rows, the watching one and two paired.
    for _ in range(2):
        process, _ = pair_peer(walk)
        stop(process, grace=10.0)
    open_menu_window(walk)
    wait_for("three rows", lambda: count_showing(app, "Forget") == 3, timeout=60)
    walk.look("mirror-3")
    press(app, "Disconnect")
    atspi.wait_gone(app, "Disconnect", timeout=60)
    atspi.find(app, name="Forget")
    walk.look("mirror-paired")
    for left in (2, 1, 0):
        press(app, "Forget")
        wait_for(f"{left} rows", lambda: count_showing(app, "Forget") == left, timeout=60)
    walk.look("mirror-forgotten")


def permission_sheet(walk):
    """The sheet opens on the window's first showing with a grant missing; "Allow" says why."""
    walk.start_unpermitted_program()
    app = walk.app
    open_menu_window(walk)
    atspi.find(app, name="Set up Pravio on this computer", timeout=60)
    walk.look("permission-sheet")
    atspi.press(atspi.button_with(app, description="Accessibility", name="Allow"))
    atspi.find(app, predicate=lambda n: "XTEST" in atspi.name_of(n))
    walk.look("permission-sheet-why")


# Where the tray can be: (name, trayer's edge, whether it reserves its room).
TRAYS = (("bottom-strut", "bottom", True), ("bottom", "bottom", False), ("top", "top", True))
SIZES = ((2560, 1440), (1366, 768))


def start_tray(edge, strut, screen_height):
    """trayer at `edge`, as a dock that reserves its room or not, its icons from the left, once the
    window manager's free area leaves that room out. A panel whose room the manager hasn't taken
    within half a minute is started again, as a new window for the manager to read."""
    for attempt in range(3):
        process, _ = spawn(["trayer", "--edge", edge, "--align", "left", "--widthtype", "pixel", "--width", "240",
                            "--height", "32", "--SetDockType", "true",
                            "--SetPartialStrut", "true" if strut else "false"], dict(os.environ), output=False)
        wait_for("trayer", lambda: '("panel" "trayer")' in subprocess.run(
            ["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout)
        try:
            wait_for("the free area without the panel",
                     lambda: work_area()[3] == screen_height - (32 if strut else 0), timeout=30.0)
            return process
        except AssertionError:
            stop(process, grace=10.0)
            children.remove(process)
            if attempt == 2:
                raise


def move_panel(x):
    """Moves trayer's panel along its edge to `x`, as a panel rearranged by its user moves: the
    free area stays as it was, so only the icon's new place tells the menu window to move."""
    for window in xdotool("search", "--class", "^trayer$").split():
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        width, top = re.search(r"Width: (\d+)", info), re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)
        if width and top and int(width[1]) == 240:
            xdotool("windowmove", window, str(x), top[1])
            return
    raise AssertionError("trayer's panel is not there to move")


def placement(walk):
    """The menu window's place at every tray edge and screen size: a fresh copy of the program
    each time, its others tab last used, opened from the icon as after a restart."""
    app = None
    names = iter(f"Layout Place {n}" for n in range(100))
    for size in walk.sizes:
        for tray, edge, strut in TRAYS:
            prefix = f"{size[0]}x{size[1]}-{tray}"
            os.environ["DISPLAY"] = start_desktop(children, size)
            server, manager = children[-2:]
            walk.screen, walk.edge = size, edge
            panel = start_tray(edge, strut, size[1])
            home = os.path.join(walk.work, prefix)
            os.makedirs(os.path.join(home, "config", "pravio"))
            with open(os.path.join(home, "config", "pravio", "defaults.json"), "w") as out:
                out.write('{"menu.tab": "others"}')
            env = program_environment(home, PRAVIO_PORT=str(free_port()), PRAVIO_FREEZE_ANIMATION="1",
                                      PRAVIO_AUTOCONNECT="1")
            program, walk.program_out = spawn([PROGRAM, "--synthetic"], env)
            walk.app = app = app_of(program)
            open_menu_window(walk)
            # Listed, if below the list's edge on a small screen.
            for name, *_ in walk.hosts:
                atspi.button_with(app, name_prefix=name, timeout=60, only_showing=False)
            walk.look(f"{prefix}-first-open")
            # A device appears while the window is open: it grows away from the panel.
            name = next(names)
            walk.start_host(name)
            atspi.button_with(app, name_prefix=name, timeout=60, only_showing=False)
            walk.look(f"{prefix}-device-appears")
            atspi.press(atspi.button_with(app, name_prefix=name, only_showing=False))
            atspi.find(app, name="Pairing code", role="text", timeout=60)
            walk.look(f"{prefix}-device-page")
            press(app, "Back")
            atspi.wait_gone(app, "Pairing code", timeout=30)
            walk.look(f"{prefix}-back")
            # The panel moves along its edge while the window is open: the window follows its
            # icon, though the free area stays as it was.
            before = tray_icon()
            move_panel(size[0] - 240)
            wait_for("the icon moving with its panel", lambda: tray_icon() not in (None, before))
            end = time.monotonic() + 15
            while placement_problems(walk.windows(), edge) and time.monotonic() < end:
                time.sleep(0.25)
            walk.look(f"{prefix}-panel-moves")
            if edge == "top":
                # Without the get-the-app card the list may take more of the screen.
                atspi.press(atspi.button_with(app, name="Close"))
                atspi.wait_gone(app, "Click here to share the app link", timeout=30)
                walk.look(f"{prefix}-get-app-hidden")
            if not strut:
                # The panel starts to reserve its room while the window is open.
                stop(panel, grace=10.0)
                children.remove(panel)
                panel = start_tray(edge, True, size[1])
                wait_for("the icon in the new panel", tray_icon)
                if not showing_named(app, "Quit"):
                    open_menu_window(walk)
                # The window follows the icon into the new panel once it is seen there; what it
                # still gets wrong after a while the look reports.
                end = time.monotonic() + 15
                while placement_problems(walk.windows(), edge) and time.monotonic() < end:
                    time.sleep(0.25)
                walk.look(f"{prefix}-strut-appears")
            for process in (program, panel, manager, server):
                stop(process, grace=10.0)
                children.remove(process)


def report(walk):
    print("looked at:", ", ".join(walk.looked))
    if walk.problems:
        print("\n".join(walk.problems), file=sys.stderr)
        print(f"{len(walk.problems)} problems; screenshots in {OUTPUT}", file=sys.stderr)
        sys.exit(1)
    print("ok")


def main():
    work = tempfile.mkdtemp(prefix="pravio-layout-")
    walk = Walk(work)
    try:
        os.environ["DISPLAY"] = start_desktop(children, SCREEN)
        start_session_bus(children, work)
        global atspi
        import atspi as module  # noqa: E402  (after the session bus is ours)
        atspi = module
        part = sys.argv[1] if len(sys.argv) > 1 else "others"
        placing = part == "--placement"
        if placing:
            # Sizes as WIDTHxHEIGHT, or all of them.
            walk.sizes = [tuple(map(int, size.split("x"))) for size in sys.argv[2:]] or SIZES
        else:
            start_tray("bottom", True, SCREEN[1])
            walk.edge = "bottom"
        walk.start_host_desktop()
        walk.site = StandInSite(work, WEBSITE)
        walk.portal, walk.portal_out = spawn(["/usr/bin/python3", os.path.join(SUPPORT, "appearance_portal.py"),
                                              "light"], dict(os.environ), stdin=subprocess.PIPE)
        wait_for("the portal", lambda: walk.portal_out.last("^READY$"), timeout=30)
        try:
            if placing:
                walk.start_host("Layout Alpha")
                walk.start_host("Layout Bravo")
                placement(walk)
            else:
                walk.start_program()
                if part == "others":
                    others_side(walk)
                else:
                    this_computers_side(walk)
                    permission_sheet(walk)
        except Exception:
            for node in atspi.walk(walk.app) if hasattr(walk, "app") else []:
                try:
                    print(node.get_role_name(), repr(atspi.name_of(node)), atspi.extents(node),
                          "showing" if atspi.showing(node) else "", file=sys.stderr)
                except Exception:
                    pass
            if hasattr(walk, "program_out"):
                print("\n".join(walk.program_out.lines[-40:]), file=sys.stderr)
            raise
        report(walk)
    finally:
        while children:
            stop(children.pop(), grace=10.0)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
