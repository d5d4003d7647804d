#!/usr/bin/python3
"""The desktop portal's appearance setting on the session bus, for tests that switch a program
between dark and light while it runs.

    appearance_portal.py [dark|light|none]

Owns org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings Read and ReadOne
for org.freedesktop.appearance color-scheme (1 dark, 2 light, 0 no preference). Each line on stdin
("dark", "light" or "none") changes the answer and sends SettingChanged. Prints READY once the name
is owned and CHANGED <word> after each change.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SCHEMES = {"none": 0, "dark": 1, "light": 2}
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

state = {"scheme": SCHEMES[sys.argv[1] if len(sys.argv) > 1 else "light"], "bus": None}


def scheme():
    return GLib.Variant("u", state["scheme"])


def call(connection, sender, path, interface, method, parameters, invocation):
    if method == "ReadAll":
        invocation.return_value(GLib.Variant("(a{sa{sv}})", ({"org.freedesktop.appearance": {"color-scheme": scheme()}},)))
        return
    group, key = parameters.unpack()
    if (group, key) != ("org.freedesktop.appearance", "color-scheme"):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
        return
    # Read wraps the value in one variant more than ReadOne, as the real portal does.
    value = GLib.Variant("v", scheme()) if method == "Read" else scheme()
    invocation.return_value(GLib.Variant("(v)", (value,)))


def get_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 2)


def line_in(channel, condition):
    word = sys.stdin.readline().strip()
    if condition & GLib.IO_HUP and not word:
        loop.quit()
        return False
    if word in SCHEMES:
        state["scheme"] = SCHEMES[word]
        state["bus"].emit_signal(None, PATH, INTERFACE, "SettingChanged",
                                 GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", scheme())))
        state["bus"].flush_sync(None)
        print("CHANGED", word, flush=True)
    return True


def acquired(connection, name):
    print("READY", flush=True)


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
state["bus"] = bus
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object(PATH, info, call, get_property, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, acquired, None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  line_in)
loop = GLib.MainLoop()
loop.run()
