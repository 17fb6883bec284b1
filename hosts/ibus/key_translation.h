// Turns an IBus key event (keysym, hardware keycode, modifier state) into the key event the
// input controller understands, or none when the controller has nothing to do with it.
// Example: keysym "a" with Shift held -> KeyEvent{keyDown, other, shift, "a"}; the release of
// Right Alt -> KeyEvent{flagsChanged, toggle, none, ""}.
#pragma once

#include <cstdint>
#include <optional>

#include "hosts/common/x11_keys.h"
#include "platform/input_host.h"

namespace sorim::ibus {

// The first code point of the range in which keys that produce no text (arrows, function keys,
// navigation keys) report a character, so that the controller treats them as unprintable.
inline constexpr char32_t kFunctionKeyBase = host::kFunctionKeyBase;

// True for the key that plays the right-hand toggle key: Right Alt (also when the layout makes it
// AltGr) and the Hangul key of Korean keyboards.
bool isToggleKey(uint32_t keysym);

// True for Shift, Control, Alt, Super, Meta, Hyper and the toggle keys.
bool isModifierKey(uint32_t keysym);

// The controller's event for an IBus key event; none for releases of keys that are not modifiers
// (those are never consumed). `state` is the IBus modifier state, with IBUS_RELEASE_MASK on
// releases; for modifier keys it describes the state before the event, as X11 reports it.
std::optional<platform::KeyEvent> translateKeyEvent(uint32_t keysym, uint32_t state);

}  // namespace sorim::ibus
