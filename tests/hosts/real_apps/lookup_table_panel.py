#!/usr/bin/env python3
# A stand-in for the IBus panel that writes down the lookup tables the engines send: one line
# "table E1 | E2 | ..." with the entries of the page shown, and "hidden" when the table goes.
# It takes the panel's bus name on the ibus-daemon of $IBUS_ADDRESS and writes "ready" then.
# Usage: lookup_table_panel.py LOG
import sys

import gi

gi.require_version("IBus", "1.0")
from gi.repository import GLib, IBus  # noqa: E402

log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")


class Panel(IBus.PanelService):
    def do_update_lookup_table(self, table, visible):
        if not visible:
            log.write("hidden\n")
            return
        size = table.get_page_size() or 1
        count = table.get_number_of_candidates()
        start = table.get_cursor_pos() // size * size
        entries = [table.get_candidate(i).get_text() for i in range(start, min(count, start + size))]
        log.write("table " + " | ".join(entries) + "\n")

    def do_hide_lookup_table(self):
        log.write("hidden\n")


IBus.init()
bus = IBus.Bus()
if not bus.is_connected():
    sys.exit("no ibus-daemon at $IBUS_ADDRESS")
panel = Panel(connection=bus.get_connection(), object_path=IBus.PATH_PANEL)
bus.request_name(IBus.SERVICE_PANEL, IBus.BusNameFlag.REPLACE_EXISTING)
log.write("ready\n")
GLib.MainLoop().run()
