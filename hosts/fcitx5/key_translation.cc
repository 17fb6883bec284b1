/*
 * Passes Fcitx5 keys to the shared X11 translation, adding only Fcitx5's own keysym-to-text
 * lookup, so the rules for special and modifier keys stay in one place.
 */
#include "hosts/fcitx5/key_translation.h"

#include <fcitx-utils/key.h>

#include "hosts/common/x11_keys.h"

namespace sorim::fcitx5 {

bool isToggleKey(const fcitx::Key& key) { return host::isToggleKeysym(key.sym()); }

std::optional<platform::KeyEvent> translateKey(const fcitx::Key& key, bool release) {
  // Fcitx5's keysyms and modifier states are X11's.
  return host::translateX11Key(
      key.sym(), static_cast<uint32_t>(key.states()), release,
      [](uint32_t keysym) { return fcitx::Key::keySymToUTF8(static_cast<fcitx::KeySym>(keysym)); });
}

}  // namespace sorim::fcitx5
