#!/usr/bin/env python3
# A stand-in for a panel that draws Fcitx5's input panel through its kimpanel addon: it takes
# the panel's bus name (org.kde.impanel) and offers the panel's second interface, through which
# the addon hands it each candidate list (SetLookupTable). It writes down each list,
# "table E1 | E2 | ..." (an empty one when the list goes), and "ready" once it holds the name.
# Usage: kimpanel_stand_in.py LOG
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.kde.impanel2">
    <method name="SetSpotRect">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="SetRelativeSpotRect">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="SetRelativeSpotRectV2">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="d" direction="in"/>
    </method>
    <method name="SetLookupTable">
      <arg name="labels" type="as" direction="in"/><arg name="texts" type="as" direction="in"/>
      <arg name="attributes" type="as" direction="in"/>
      <arg name="hasPrevious" type="b" direction="in"/><arg name="hasNext" type="b" direction="in"/>
      <arg name="cursor" type="i" direction="in"/><arg name="layout" type="i" direction="in"/>
    </method>
  </interface>
</node>
"""

log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "SetLookupTable":
        log.write("table " + " | ".join(parameters.unpack()[1]) + "\n")
    invocation.return_value(None)


node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
bus.register_object("/org/kde/impanel", node.interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(bus, "org.kde.impanel", Gio.BusNameOwnerFlags.NONE,
                               lambda connection, name: log.write("ready\n"), None)
GLib.MainLoop().run()
