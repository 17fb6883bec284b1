// Turns a Fcitx5 key event (keysym, modifier states, press or release) into the key event the
// input controller understands, or none when the controller has nothing to do with it.
// Example: "a" with Shift held -> KeyEvent{keyDown, other, shift, "a"}; the release of Right Alt
// -> KeyEvent{flagsChanged, toggle, none, ""}.
#pragma once

#include <optional>

#include "platform/input_host.h"

namespace fcitx {
class Key;
}

namespace sorim::fcitx5 {

// The key that plays the right-hand toggle key: Right Alt (also when the layout makes it AltGr)
// and the Hangul key of Korean keyboards.
bool isToggleKey(const fcitx::Key& key);

// The controller's event; none for releases of keys that are not modifiers (those are never
// consumed). For a modifier key the states describe the state before the event, as X11 and
// Fcitx5 report it.
std::optional<platform::KeyEvent> translateKey(const fcitx::Key& key, bool release);

}  // namespace sorim::fcitx5
