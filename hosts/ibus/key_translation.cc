/*
 * Adapts IBus key events to the X11 key translation shared by the hosts. The release bit is split
 * off from the state, and a callback supplies the text of a keysym.
 */
#include "hosts/ibus/key_translation.h"

#include <ibus.h>

#include <string>

namespace sorim::ibus {

bool isToggleKey(uint32_t keysym) { return host::isToggleKeysym(keysym); }

bool isModifierKey(uint32_t keysym) { return host::isModifierKeysym(keysym); }

std::optional<platform::KeyEvent> translateKeyEvent(uint32_t keysym, uint32_t state) {
  // IBus keeps X11's keysyms and modifier bits, and marks a release with its own bit.
  const bool release = (state & IBUS_RELEASE_MASK) != 0;
  // The release travels as its own argument, so the shared code sees plain X11 modifier bits.
  return host::translateX11Key(keysym, state & ~static_cast<uint32_t>(IBUS_RELEASE_MASK), release,
                               [](uint32_t sym) {
                                 const gunichar c = ibus_keyval_to_unicode(sym);
                                 // Keysyms without a character, such as arrows, yield empty text.
                                 if (c == 0) return std::string();
                                 char buffer[8] = {};
                                 const int length = g_unichar_to_utf8(c, buffer);
                                 return std::string(buffer, static_cast<size_t>(length));
                               });
}

}  // namespace sorim::ibus
