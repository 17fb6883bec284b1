#include "hosts/ibus/key_translation.h"

#include <ibus.h>

#include <array>
#include <utility>

namespace sorim::ibus {
namespace {

using platform::KeyEvent;
using platform::KeyCode;
using platform::Modifiers;

// Keys that produce no text, each with its offset from kFunctionKeyBase.
constexpr std::array<std::pair<uint32_t, char32_t>, 33> kFunctionKeys{{
    {IBUS_KEY_Up, 0x00},        {IBUS_KEY_Down, 0x01},      {IBUS_KEY_Left, 0x02},
    {IBUS_KEY_Right, 0x03},     {IBUS_KEY_KP_Up, 0x00},     {IBUS_KEY_KP_Down, 0x01},
    {IBUS_KEY_KP_Left, 0x02},   {IBUS_KEY_KP_Right, 0x03},  {IBUS_KEY_Insert, 0x27},
    {IBUS_KEY_Delete, 0x28},    {IBUS_KEY_KP_Delete, 0x28}, {IBUS_KEY_Home, 0x29},
    {IBUS_KEY_KP_Home, 0x29},   {IBUS_KEY_Begin, 0x2A},     {IBUS_KEY_End, 0x2B},
    {IBUS_KEY_KP_End, 0x2B},    {IBUS_KEY_Page_Up, 0x2C},   {IBUS_KEY_KP_Page_Up, 0x2C},
    {IBUS_KEY_Page_Down, 0x2D}, {IBUS_KEY_KP_Page_Down, 0x2D},
    {IBUS_KEY_Print, 0x2E},     {IBUS_KEY_Scroll_Lock, 0x2F}, {IBUS_KEY_Pause, 0x30},
    {IBUS_KEY_Sys_Req, 0x31},   {IBUS_KEY_Break, 0x32},     {IBUS_KEY_Select, 0x41},
    {IBUS_KEY_Execute, 0x42},   {IBUS_KEY_Undo, 0x43},      {IBUS_KEY_Redo, 0x44},
    {IBUS_KEY_Find, 0x45},      {IBUS_KEY_Help, 0x46},      {IBUS_KEY_Menu, 0x35},
    {IBUS_KEY_KP_Insert, 0x27},
}};

std::string utf8(char32_t c) {
  char buffer[8] = {};
  const int length = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
  return std::string(buffer, static_cast<size_t>(length));
}

Modifiers flagsFromState(uint32_t state) {
  Modifiers flags = Modifiers::none;
  if (state & IBUS_SHIFT_MASK) flags |= Modifiers::shift;
  if (state & IBUS_CONTROL_MASK) flags |= Modifiers::control;
  if (state & IBUS_MOD1_MASK) flags |= Modifiers::alt;
  if (state & (IBUS_SUPER_MASK | IBUS_MOD4_MASK)) flags |= Modifiers::super;
  return flags;
}

// The flag a modifier key holds while it is down; none for modifiers the controller does not know.
Modifiers modifierFlag(uint32_t keysym) {
  switch (keysym) {
    case IBUS_KEY_Shift_L:
    case IBUS_KEY_Shift_R:
      return Modifiers::shift;
    case IBUS_KEY_Control_L:
    case IBUS_KEY_Control_R:
      return Modifiers::control;
    case IBUS_KEY_Alt_L:
    case IBUS_KEY_Meta_L:
    case IBUS_KEY_Meta_R:
      return Modifiers::alt;
    case IBUS_KEY_Super_L:
    case IBUS_KEY_Super_R:
      return Modifiers::super;
    default:
      return isToggleKey(keysym) ? Modifiers::toggle : Modifiers::none;
  }
}

KeyCode keyCodeFor(uint32_t keysym) {
  switch (keysym) {
    case IBUS_KEY_Return:
    case IBUS_KEY_ISO_Enter:
      return KeyCode::returnKey;
    case IBUS_KEY_KP_Enter:
      return KeyCode::keypadEnter;
    case IBUS_KEY_Tab:
    case IBUS_KEY_ISO_Left_Tab:
    case IBUS_KEY_KP_Tab:
      return KeyCode::tab;
    case IBUS_KEY_space:
    case IBUS_KEY_KP_Space:
      return KeyCode::space;
    case IBUS_KEY_BackSpace:
      return KeyCode::backspace;
    case IBUS_KEY_Escape:
      return KeyCode::escape;
    case IBUS_KEY_z:
    case IBUS_KEY_Z:
      return KeyCode::z;
    default:
      return KeyCode::other;
  }
}

std::string charactersFor(uint32_t keysym) {
  for (const auto& [key, offset] : kFunctionKeys) {
    if (key == keysym) return utf8(kFunctionKeyBase + offset);
  }
  if (keysym >= IBUS_KEY_F1 && keysym <= IBUS_KEY_F35) {
    return utf8(kFunctionKeyBase + 0x04 + (keysym - IBUS_KEY_F1));
  }
  switch (keysym) {
    case IBUS_KEY_Return:
    case IBUS_KEY_ISO_Enter:
    case IBUS_KEY_KP_Enter:
      return "\r";
    case IBUS_KEY_Tab:
    case IBUS_KEY_ISO_Left_Tab:
    case IBUS_KEY_KP_Tab:
      return "\t";
    case IBUS_KEY_BackSpace:
      return "\x7f";
    case IBUS_KEY_Escape:
      return "\x1b";
    case IBUS_KEY_KP_Space:
      return " ";
    default:
      break;
  }
  const gunichar c = ibus_keyval_to_unicode(keysym);
  if (c == 0) return {};
  return utf8(c);
}

}  // namespace

bool isToggleKey(uint32_t keysym) {
  return keysym == IBUS_KEY_Alt_R || keysym == IBUS_KEY_ISO_Level3_Shift ||
         keysym == IBUS_KEY_Hangul;
}

bool isModifierKey(uint32_t keysym) {
  switch (keysym) {
    case IBUS_KEY_Shift_L:
    case IBUS_KEY_Shift_R:
    case IBUS_KEY_Control_L:
    case IBUS_KEY_Control_R:
    case IBUS_KEY_Alt_L:
    case IBUS_KEY_Meta_L:
    case IBUS_KEY_Meta_R:
    case IBUS_KEY_Super_L:
    case IBUS_KEY_Super_R:
    case IBUS_KEY_Hyper_L:
    case IBUS_KEY_Hyper_R:
    case IBUS_KEY_Caps_Lock:
    case IBUS_KEY_Shift_Lock:
    case IBUS_KEY_Num_Lock:
      return true;
    default:
      return isToggleKey(keysym);
  }
}

std::optional<platform::KeyEvent> translateKeyEvent(uint32_t keysym, uint32_t state) {
  const bool release = (state & IBUS_RELEASE_MASK) != 0;
  if (isModifierKey(keysym)) {
    KeyEvent event;
    event.type = platform::EventType::flagsChanged;
    event.keyCode = isToggleKey(keysym) ? KeyCode::toggle : KeyCode::other;
    Modifiers flags = flagsFromState(state);
    const Modifiers own = modifierFlag(keysym);
    if (isToggleKey(keysym)) {
      // The toggle key carries its own flag, whatever modifier the layout gives it.
      flags &= ~Modifiers::alt;
      flags = release ? (flags & ~own) : (flags | own);
    } else if (own != Modifiers::none) {
      flags = release ? (flags & ~own) : (flags | own);
    }
    event.modifierFlags = flags;
    return event;
  }
  if (release) return std::nullopt;

  KeyEvent event;
  event.type = platform::EventType::keyDown;
  event.keyCode = keyCodeFor(keysym);
  event.modifierFlags = flagsFromState(state);
  event.characters = charactersFor(keysym);
  return event;
}

}  // namespace sorim::ibus
