"""The pieces of a desktop that the program's end-to-end tests build around it: X servers, a
session bus with the accessibility bus, the tray's icon, screenshots, and the output of children."""
import io
import os
import re
import socket
import subprocess
import threading
import time

import numpy
from PIL import Image

from processes import stop, wait_for


class Output:
    """A child's output lines, collected on a thread."""

    def __init__(self, process):
        self.lines = []
        self.process = process
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def last(self, pattern):
        """The last line's match of `pattern`, or None."""
        for line in reversed(list(self.lines)):
            found = re.search(pattern, line)
            if found:
                return found
        return None


def _first_line(read):
    text = b""
    while not text.endswith(b"\n"):
        chunk = os.read(read, 256)
        if not chunk:
            break
        text += chunk
    os.close(read)
    return text.decode().strip()


def _announcing(args, children):
    """Starts `args` with the write end of a pipe as its {fd}; returns what it writes first."""
    read, write = os.pipe()
    process = subprocess.Popen([arg.format(fd=write) for arg in args], pass_fds=(write,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(process)
    os.close(write)
    return _first_line(read)


def start_xvfb(children, size=(1920, 1080), extensions=("RANDR",), without=()):
    """An X server of the test's own, with `extensions` and `without` those; its display name."""
    enabled = [arg for name in extensions for arg in ("+extension", name)]
    disabled = [arg for name in without for arg in ("-extension", name)]
    return ":" + _announcing(["Xvfb", "-displayfd", "{fd}", "-screen", "0", f"{size[0]}x{size[1]}x24",
                              "-nolisten", "tcp", *enabled, *disabled], children)


def start_desktop(children, size=(1920, 1080), attempts=5):
    """An X server of the test's own with openbox managing it; its display name. A display that
    Xvfb found free can still turn its clients away while the X servers of other runs come and go
    beside it (the window manager ends at once, or a client waits on the server for good): then
    another server, and its window manager, take over."""
    for _ in range(attempts):
        display = start_xvfb(children, size)
        server = children[-1]
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(manager)
        if _managed(display, manager):
            return display
        for process in (manager, server):
            stop(process)
            children.remove(process)
    raise AssertionError(f"no X server with a window manager in {attempts} attempts")


def _managed(display, manager, timeout=60.0):
    """Whether `manager` comes to manage `display` within `timeout` seconds."""
    end = time.monotonic() + timeout
    while manager.poll() is None and time.monotonic() < end:
        try:
            answer = subprocess.run(["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                                    capture_output=True, timeout=10).stdout
        except subprocess.TimeoutExpired:
            return False
        if b"window id" in answer:
            return True
        time.sleep(0.1)
    return False


def start_session_bus(children, work):
    """A session bus of the test's own with an accessibility bus on it, made this process's (and
    its later children's) session bus. Before the first AT-SPI call."""
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = _announcing(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"], children)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    children.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    # Asked by name before the launcher owns it, the bus would start a second launcher of its own,
    # and two would race for the name and the X display's root window.
    wait_for(lambda: b"boolean true" in subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"], capture_output=True).stdout,
        timeout=30, what="the accessibility bus")


def program_environment(home, **extra):
    """The environment for a copy of the program whose settings and data live under `home`, its
    widgets exported to AT-SPI; `extra` added."""
    env = dict(os.environ)
    env.update({
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_STATE_HOME": os.path.join(home, "state"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
    })
    env.update(extra)
    return env


def free_port():
    """A loopback port free now, with room for the portal's ports after it."""
    while True:
        with socket.socket() as probe, socket.socket() as portal:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            if port + 100 >= 65536:
                continue
            try:
                portal.bind(("127.0.0.1", port + 100))
            except OSError:
                continue
            return port


def app_of(process, timeout=60.0):
    """The program's accessible application, told apart from another copy by its process id."""
    import atspi

    def look():
        for app in atspi._children(atspi.Atspi.get_desktop(0)):
            try:
                if app.get_process_id() == process.pid:
                    return app
            except Exception:
                pass
        return None
    return wait_for(look, timeout=timeout, what=f"the accessible application of {process.pid}")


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


def screenshot():
    """The whole screen of $DISPLAY: the PNG and its pixels (rows of RGB)."""
    png = subprocess.run(["import", "-window", "root", "png:-"], capture_output=True, check=True).stdout
    return png, numpy.asarray(Image.open(io.BytesIO(png)).convert("RGB")).astype(numpy.int16)


def luminance(rgb):
    """The relative luminance of sRGB values (0-255), element by element."""
    channel = numpy.asarray(rgb, dtype=numpy.float64) / 255.0
    linear = numpy.where(channel <= 0.04045, channel / 12.92, ((channel + 0.055) / 1.055) ** 2.4)
    return linear[..., 0] * 0.2126 + linear[..., 1] * 0.7152 + linear[..., 2] * 0.0722


def contrast(a, b):
    """The contrast ratio of two luminances, element by element."""
    high = numpy.maximum(a, b)
    low = numpy.minimum(a, b)
    return (high + 0.05) / (low + 0.05)
