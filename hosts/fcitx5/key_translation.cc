#include "hosts/fcitx5/key_translation.h"

#include <fcitx-utils/key.h>

#include <utility>

#include "engine/util/utf8.h"

namespace sorim::fcitx5 {
namespace {

using platform::KeyCode;
using platform::KeyEvent;
using platform::Modifiers;

// Keys that produce no text report a character from U+F700 upward, as the controller expects of
// unprintable keys: each with its offset from there.
constexpr char32_t kFunctionKeyBase = 0xF700;
constexpr std::pair<fcitx::KeySym, char32_t> kFunctionKeys[] = {
    {FcitxKey_Up, 0x00},        {FcitxKey_Down, 0x01},      {FcitxKey_Left, 0x02},
    {FcitxKey_Right, 0x03},     {FcitxKey_KP_Up, 0x00},     {FcitxKey_KP_Down, 0x01},
    {FcitxKey_KP_Left, 0x02},   {FcitxKey_KP_Right, 0x03},  {FcitxKey_Insert, 0x27},
    {FcitxKey_KP_Insert, 0x27}, {FcitxKey_Delete, 0x28},    {FcitxKey_KP_Delete, 0x28},
    {FcitxKey_Home, 0x29},      {FcitxKey_KP_Home, 0x29},   {FcitxKey_Begin, 0x2A},
    {FcitxKey_End, 0x2B},       {FcitxKey_KP_End, 0x2B},    {FcitxKey_Page_Up, 0x2C},
    {FcitxKey_KP_Page_Up, 0x2C}, {FcitxKey_Page_Down, 0x2D}, {FcitxKey_KP_Page_Down, 0x2D},
    {FcitxKey_Print, 0x2E},     {FcitxKey_Scroll_Lock, 0x2F}, {FcitxKey_Pause, 0x30},
    {FcitxKey_Sys_Req, 0x31},   {FcitxKey_Break, 0x32},     {FcitxKey_Menu, 0x35},
    {FcitxKey_Select, 0x41},    {FcitxKey_Execute, 0x42},   {FcitxKey_Undo, 0x43},
    {FcitxKey_Redo, 0x44},      {FcitxKey_Find, 0x45},      {FcitxKey_Help, 0x46},
};

Modifiers flagsFrom(fcitx::KeyStates states) {
  Modifiers flags = Modifiers::none;
  if (states.test(fcitx::KeyState::Shift)) flags |= Modifiers::shift;
  if (states.test(fcitx::KeyState::Ctrl)) flags |= Modifiers::control;
  if (states.test(fcitx::KeyState::Alt)) flags |= Modifiers::alt;
  if (states.test(fcitx::KeyState::Super) || states.test(fcitx::KeyState::Super2))
    flags |= Modifiers::super;
  return flags;
}

// The flag a modifier key holds while it is down; none for modifiers the controller does not
// know.
Modifiers ownFlag(const fcitx::Key& key) {
  if (isToggleKey(key)) return Modifiers::toggle;
  switch (key.sym()) {
    case FcitxKey_Shift_L:
    case FcitxKey_Shift_R:
      return Modifiers::shift;
    case FcitxKey_Control_L:
    case FcitxKey_Control_R:
      return Modifiers::control;
    case FcitxKey_Alt_L:
    case FcitxKey_Meta_L:
    case FcitxKey_Meta_R:
      return Modifiers::alt;
    case FcitxKey_Super_L:
    case FcitxKey_Super_R:
      return Modifiers::super;
    default:
      return Modifiers::none;
  }
}

KeyCode keyCodeFor(fcitx::KeySym sym) {
  switch (sym) {
    case FcitxKey_Return:
    case FcitxKey_ISO_Enter:
      return KeyCode::returnKey;
    case FcitxKey_KP_Enter:
      return KeyCode::keypadEnter;
    case FcitxKey_Tab:
    case FcitxKey_ISO_Left_Tab:
    case FcitxKey_KP_Tab:
      return KeyCode::tab;
    case FcitxKey_space:
    case FcitxKey_KP_Space:
      return KeyCode::space;
    case FcitxKey_BackSpace:
      return KeyCode::backspace;
    case FcitxKey_Escape:
      return KeyCode::escape;
    case FcitxKey_z:
    case FcitxKey_Z:
      return KeyCode::z;
    default:
      return KeyCode::other;
  }
}

std::string charactersFor(fcitx::KeySym sym) {
  for (const auto& [key, offset] : kFunctionKeys) {
    if (key == sym) return utf8::encode(kFunctionKeyBase + offset);
  }
  if (sym >= FcitxKey_F1 && sym <= FcitxKey_F35)
    return utf8::encode(kFunctionKeyBase + 0x04 + (sym - FcitxKey_F1));
  switch (sym) {
    case FcitxKey_Return:
    case FcitxKey_ISO_Enter:
    case FcitxKey_KP_Enter:
      return "\r";
    case FcitxKey_Tab:
    case FcitxKey_ISO_Left_Tab:
    case FcitxKey_KP_Tab:
      return "\t";
    case FcitxKey_BackSpace:
      return "\x7f";
    case FcitxKey_Escape:
      return "\x1b";
    case FcitxKey_KP_Space:
      return " ";
    default:
      return fcitx::Key::keySymToUTF8(sym);
  }
}

bool isModifier(const fcitx::Key& key) {
  switch (key.sym()) {
    case FcitxKey_Caps_Lock:
    case FcitxKey_Shift_Lock:
    case FcitxKey_Num_Lock:
      return true;
    default:
      return key.isModifier() || isToggleKey(key);
  }
}

}  // namespace

bool isToggleKey(const fcitx::Key& key) {
  return key.sym() == FcitxKey_Alt_R || key.sym() == FcitxKey_ISO_Level3_Shift ||
         key.sym() == FcitxKey_Hangul;
}

std::optional<KeyEvent> translateKey(const fcitx::Key& key, bool release) {
  if (isModifier(key)) {
    KeyEvent event;
    event.type = platform::EventType::flagsChanged;
    event.keyCode = isToggleKey(key) ? KeyCode::toggle : KeyCode::other;
    Modifiers flags = flagsFrom(key.states());
    // The toggle key carries its own flag, whatever modifier the layout gives it.
    if (isToggleKey(key)) flags &= ~Modifiers::alt;
    if (const Modifiers own = ownFlag(key); own != Modifiers::none) {
      flags = release ? (flags & ~own) : (flags | own);
    }
    event.modifierFlags = flags;
    return event;
  }
  if (release) return std::nullopt;
  KeyEvent event;
  event.type = platform::EventType::keyDown;
  event.keyCode = keyCodeFor(key.sym());
  event.modifierFlags = flagsFrom(key.states());
  event.characters = charactersFor(key.sym());
  return event;
}

}  // namespace sorim::fcitx5
