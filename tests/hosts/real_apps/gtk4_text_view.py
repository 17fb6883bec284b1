# A GTK 4 text view in PyGObject for the real-program checks: logs its whole text,
# percent-encoded, at every change ("text: ..."), "ready" once shown; reads "clear" and "quit"
# from standard input.
# Usage: python3 gtk4_text_view.py LOG
import sys
import urllib.parse

import gi
gi.require_version('Gtk', '4.0')
from gi.repository import GLib, Gtk

log = open(sys.argv[1], 'a', buffering=1)
app = Gtk.Application()


def activate(application):
    window = Gtk.ApplicationWindow(application=application, title='sorim gtk4 text view')
    window.set_default_size(600, 300)
    view = Gtk.TextView()
    buffer = view.get_buffer()

    def changed(b):
        start, end = b.get_bounds()
        log.write('text: ' + urllib.parse.quote(b.get_text(start, end, True)) + '\n')

    buffer.connect('changed', changed)
    window.set_child(view)
    window.present()
    view.grab_focus()

    def command(channel, condition):
        line = sys.stdin.readline()
        if not line or line.strip() == 'quit':
            application.quit()
            return False
        if line.strip() == 'clear':
            buffer.set_text('')
            log.write('cleared\n')
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
    log.write('ready\n')


app.connect('activate', activate)
app.run([])
