#include "hosts/ibus/key_translation.h"

#include <ibus.h>

#include <array>
#include <utility>

namespace sorim::ibus {
namespace {

using platform::KeyEvent;
namespace KeyCode = platform::KeyCode;
namespace ModifierFlag = platform::ModifierFlag;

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

uint64_t flagsFromState(uint32_t state) {
  uint64_t flags = 0;
  if (state & IBUS_SHIFT_MASK) flags |= ModifierFlag::kShift;
  if (state & IBUS_CONTROL_MASK) flags |= ModifierFlag::kControl;
  if (state & IBUS_MOD1_MASK) flags |= ModifierFlag::kOption;
  if (state & (IBUS_SUPER_MASK | IBUS_MOD4_MASK)) flags |= ModifierFlag::kCommand;
  return flags;
}

// The flag a modifier key holds while it is down; 0 for modifiers the controller does not know.
uint64_t modifierFlag(uint32_t keysym) {
  switch (keysym) {
    case IBUS_KEY_Shift_L:
    case IBUS_KEY_Shift_R:
      return ModifierFlag::kShift;
    case IBUS_KEY_Control_L:
    case IBUS_KEY_Control_R:
      return ModifierFlag::kControl;
    case IBUS_KEY_Alt_L:
    case IBUS_KEY_Meta_L:
    case IBUS_KEY_Meta_R:
      return ModifierFlag::kOption;
    case IBUS_KEY_Super_L:
    case IBUS_KEY_Super_R:
      return ModifierFlag::kCommand;
    default:
      return isToggleKey(keysym) ? ModifierFlag::kCommand : 0;
  }
}

uint16_t keyCodeFor(uint32_t keysym) {
  switch (keysym) {
    case IBUS_KEY_Return:
    case IBUS_KEY_ISO_Enter:
      return KeyCode::kReturn;
    case IBUS_KEY_KP_Enter:
      return KeyCode::kKeypadEnter;
    case IBUS_KEY_Tab:
    case IBUS_KEY_ISO_Left_Tab:
    case IBUS_KEY_KP_Tab:
      return KeyCode::kTab;
    case IBUS_KEY_space:
    case IBUS_KEY_KP_Space:
      return KeyCode::kSpace;
    case IBUS_KEY_BackSpace:
      return KeyCode::kDelete;
    case IBUS_KEY_Escape:
      return KeyCode::kEscape;
    case IBUS_KEY_z:
    case IBUS_KEY_Z:
      return KeyCode::kZ;
    default:
      return KeyCode::kOther;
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
    event.type = platform::kFlagsChanged;
    event.keyCode = isToggleKey(keysym) ? KeyCode::kRightCommand : KeyCode::kOther;
    uint64_t flags = flagsFromState(state);
    const uint64_t own = modifierFlag(keysym);
    if (isToggleKey(keysym)) {
      // The toggle key's own flag is Command whatever modifier the layout gives it.
      flags &= ~ModifierFlag::kOption;
      flags = release ? (flags & ~own) : (flags | own);
    } else if (own != 0) {
      flags = release ? (flags & ~own) : (flags | own);
    }
    event.modifierFlags = flags;
    return event;
  }
  if (release) return std::nullopt;

  KeyEvent event;
  event.type = platform::kKeyDown;
  event.keyCode = keyCodeFor(keysym);
  event.modifierFlags = flagsFromState(state);
  event.characters = charactersFor(keysym);
  return event;
}

}  // namespace sorim::ibus
