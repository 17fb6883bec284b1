# Reads (or empties) the text of the document LibreOffice shows, through UNO over a named pipe.
# Prints the text percent-encoded on one line; "clear" empties it.
# Usage: python3 writer_text.py PIPE_NAME [clear]
import sys
import urllib.parse

import uno

local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
context = resolver.resolve('uno:pipe,name=%s;urp;StarOffice.ComponentContext' % sys.argv[1])
desktop = context.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', context)
document = desktop.getCurrentComponent()
if document is None or not hasattr(document, 'getText'):
    sys.exit(1)
if len(sys.argv) > 2 and sys.argv[2] == 'clear':
    document.getText().setString('')
else:
    print(urllib.parse.quote(document.getText().getString()))
