#!/usr/bin/python3
# A VTE terminal (the widget of GNOME's terminals) for the real-application checks: its shell
# keeps every byte the terminal sends in a file, raw and unechoed, so what the input method
# committed is read back exactly. The window is titled "sorim vte".
# Usage: vte_terminal.py OUTPUT
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte  # noqa: E402

output = sys.argv[1]
window = Gtk.Window(title="sorim vte")
window.set_default_size(640, 200)
terminal = Vte.Terminal()
window.add(terminal)
window.connect("destroy", Gtk.main_quit)
terminal.connect("child-exited", lambda *_: Gtk.main_quit())
terminal.spawn_async(Vte.PtyFlags.DEFAULT, None,
                     ["/bin/sh", "-c", 'stty raw -echo; exec cat >"$0"', output],
                     None, GLib.SpawnFlags.DEFAULT, None, None, -1, None, None, None)
window.show_all()
terminal.grab_focus()
Gtk.main()
