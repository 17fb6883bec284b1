// Key events as X11 describes them (a keysym and a modifier state), which both IBus and Fcitx5
// hand to an input method, turned into the input controller's key events. A host passes what
// its framework says a keysym types; everything else (which keys are special, which are
// modifiers, the toggle key's own flag) is decided here once.
// Example: keysym 0x61 ("a") with Shift held -> KeyEvent{keyDown, other, shift, "a"}; the
// release of Right Alt -> KeyEvent{flagsChanged, toggle, none, ""}.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/input_host.h"

namespace sorim::host {

// The modifier state bits of X11 (and of IBus and Fcitx5, which keep them).
namespace X11State {
inline constexpr uint32_t kShift = 1U << 0;
inline constexpr uint32_t kControl = 1U << 2;
inline constexpr uint32_t kMod1 = 1U << 3;  // Alt
inline constexpr uint32_t kMod4 = 1U << 6;  // Super
inline constexpr uint32_t kSuper = 1U << 26;
}  // namespace X11State

// Keys that produce no text report a character from U+F700 upward, as the controller expects of
// unprintable keys.
inline constexpr char32_t kFunctionKeyBase = platform::kFunctionKeyFirst;

// Right Alt (also as AltGr, ISO_Level3_Shift) and the Hangul key.
bool isToggleKeysym(uint32_t keysym);
// Shift, Control, Alt, Super, Meta, Hyper, the lock keys and the toggle keys.
bool isModifierKeysym(uint32_t keysym);

// The controller's event; none for releases of keys that are not modifiers (those are never
// consumed). For a modifier key the state is the one before the event, as X11 reports it.
// textOf(keysym) is the text the framework says the keysym types ("" for none).
std::optional<platform::KeyEvent> translateX11Key(
    uint32_t keysym, uint32_t state, bool release,
    const std::function<std::string(uint32_t keysym)>& textOf);

}  // namespace sorim::host
