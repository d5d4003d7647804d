#!/usr/bin/python3
"""Judges, from outside, whether each process of a test that shows widgets with accessibility on
has its application on the accessibility bus. A process asks by writing
"accessibility-<pid>.wanted" into the hang watch's folder; this writes "accessibility-<pid>.txt":
"registered", or why not once 5 s passed without (and "registered" over it if it comes within
30 s). A process that ends sooner goes unjudged. Asked from outside so that the process under
test runs no thread of its own for it: D-Bus libraries read the environment on every call, which
a test changing its environment would race.
    accessibility_watch.py FOLDER        (runs until killed)
"""
import os
import sys
import time

FOLDER = sys.argv[1]
NOTE_AFTER = 5.0
GIVE_UP_AFTER = 30.0


def session_address(pid):
    """The session bus the process was started with, as its toolkit finds the accessibility bus."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            for entry in environ.read().split(b"\0"):
                if entry.startswith(b"DBUS_SESSION_BUS_ADDRESS="):
                    return entry.split(b"=", 1)[1].decode()
    except OSError:
        pass
    return None


def accessibility_bus(session):
    # Only once a process asks: most watched tests show no widgets.
    global Gio, GLib
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(session, flags, None, None)
    address = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
    bus.close_sync(None)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def registered_pids(bus):
    children = bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                             "org.a11y.atspi.Accessible", "GetChildren", None, GLib.VariantType("(a(so))"),
                             Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
    pids = set()
    for name, _ in children:
        try:
            pids.add(bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                   GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 2000, None).unpack()[0])
        except Exception:  # a name gone meanwhile
            pass
    return pids


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def note(pid, text):
    with open(os.path.join(FOLDER, f"accessibility-{pid}.txt"), "w") as out:
        out.write(text + "\n")


def main():
    asked = {}  # pid: (when first seen, its session bus)
    noted = set()
    buses = {}  # session bus address: its accessibility bus
    while True:
        for entry in os.listdir(FOLDER):
            if entry.startswith("accessibility-") and entry.endswith(".wanted"):
                pid = int(entry[len("accessibility-"):-len(".wanted")])
                asked.setdefault(pid, (time.monotonic(), session_address(pid)))
                os.unlink(os.path.join(FOLDER, entry))
        found = {}
        for session in {session for _, session in asked.values()}:
            try:
                if session not in buses:
                    buses[session] = accessibility_bus(session)
                found[session] = (registered_pids(buses[session]), None)
            except Exception as error:  # GLib.Error, or no bus at all
                buses.pop(session, None)
                found[session] = (set(), f"the accessibility bus doesn't answer: {error}")
        for pid, (since, session) in list(asked.items()):
            pids, why = found.get(session, (set(), "no session bus"))
            waited = time.monotonic() - since
            if pid in pids:
                note(pid, "registered")
                del asked[pid]
            elif not alive(pid) or waited > GIVE_UP_AFTER:
                del asked[pid]
            elif waited > NOTE_AFTER and pid not in noted:
                note(pid, "not on the accessibility bus after 5 s: "
                     + (why or "this process's application isn't on the accessibility bus"))
                noted.add(pid)
        time.sleep(0.25)


if __name__ == "__main__":
    main()
