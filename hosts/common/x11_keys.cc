/*
 * Maps a keysym and a modifier state to one controller event, along one of two paths. Modifier
 * keys become flagsChanged events on press and on release, with flags corrected to the state after
 * the event; other keys become keyDown events with a key code and characters, and their releases
 * give nothing. Fixed tables and switches come first, and the host's textOf is asked only about
 * keysyms they do not cover.
 */
#include "hosts/common/x11_keys.h"

#include <utility>

#include "text/utf8.h"

namespace sorim::host {
namespace {

using platform::KeyCode;
using platform::KeyEvent;
using platform::Modifiers;

// The X11 keysyms this file names.
enum Keysym : uint32_t {
  kSpace = 0x0020, kZ = 0x005a, kz = 0x007a,
  kISOLevel3Shift = 0xfe03, kISOLeftTab = 0xfe20, kISOEnter = 0xfe34,
  kBackSpace = 0xff08, kTab = 0xff09, kReturn = 0xff0d, kPause = 0xff13, kScrollLock = 0xff14,
  kSysReq = 0xff15, kEscape = 0xff1b, kHangul = 0xff31, kHangulHanja = 0xff34,
  kHome = 0xff50, kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53, kDown = 0xff54,
  kPageUp = 0xff55, kPageDown = 0xff56, kEnd = 0xff57, kBegin = 0xff58,
  kSelect = 0xff60, kPrint = 0xff61, kExecute = 0xff62, kInsert = 0xff63, kUndo = 0xff65,
  kRedo = 0xff66, kMenu = 0xff67, kFind = 0xff68, kHelp = 0xff6a, kBreak = 0xff6b,
  kNumLock = 0xff7f, kKPSpace = 0xff80, kKPTab = 0xff89, kKPEnter = 0xff8d,
  kKPHome = 0xff95, kKPLeft = 0xff96, kKPUp = 0xff97, kKPRight = 0xff98, kKPDown = 0xff99,
  kKPPageUp = 0xff9a, kKPPageDown = 0xff9b, kKPEnd = 0xff9c, kKPInsert = 0xff9e,
  // kF1 to kF35 must stay one unbroken run of 35 values, because charactersOf() computes with the
  // distance from kF1.
  kKPDelete = 0xff9f, kF1 = 0xffbe, kF35 = 0xffe0,
  kShiftL = 0xffe1, kShiftR = 0xffe2, kControlL = 0xffe3, kControlR = 0xffe4,
  kCapsLock = 0xffe5, kShiftLock = 0xffe6, kMetaL = 0xffe7, kMetaR = 0xffe8,
  kAltL = 0xffe9, kAltR = 0xffea, kSuperL = 0xffeb, kSuperR = 0xffec,
  kHyperL = 0xffed, kHyperR = 0xffee, kDelete = 0xffff,
};

// Keys that produce no text, each with its offset from kFunctionKeyBase.
constexpr std::pair<uint32_t, char32_t> kFunctionKeys[] = {
    {kUp, 0x00},     {kDown, 0x01},     {kLeft, 0x02},       {kRight, 0x03},
    {kKPUp, 0x00},   {kKPDown, 0x01},   {kKPLeft, 0x02},     {kKPRight, 0x03},
    {kInsert, 0x27}, {kKPInsert, 0x27}, {kDelete, 0x28},     {kKPDelete, 0x28},
    {kHome, 0x29},   {kKPHome, 0x29},   {kBegin, 0x2A},      {kEnd, 0x2B},
    {kKPEnd, 0x2B},  {kPageUp, 0x2C},   {kKPPageUp, 0x2C},   {kPageDown, 0x2D},
    {kKPPageDown, 0x2D}, {kPrint, 0x2E}, {kScrollLock, 0x2F}, {kPause, 0x30},
    {kSysReq, 0x31}, {kBreak, 0x32},    {kMenu, 0x35},       {kSelect, 0x41},
    {kExecute, 0x42}, {kUndo, 0x43},    {kRedo, 0x44},       {kFind, 0x45},
    {kHelp, 0x46},
};

// Bits not tested here, such as the lock keys', are dropped. The toggle flag has no bit of its
// own, so it is never set here; only translateX11Key() adds it, on the toggle key's own press.
Modifiers modifiersOf(uint32_t state) {
  Modifiers flags = Modifiers::none;
  if (state & X11State::kShift) flags |= Modifiers::shift;
  if (state & X11State::kControl) flags |= Modifiers::control;
  if (state & X11State::kMod1) flags |= Modifiers::alt;
  if (state & (X11State::kSuper | X11State::kMod4)) flags |= Modifiers::super;
  return flags;
}

// The flag a modifier key holds while it is down; none for modifiers the controller does not
// know.
Modifiers ownFlag(uint32_t keysym) {
  switch (keysym) {
    case kShiftL:
    case kShiftR:
      return Modifiers::shift;
    case kControlL:
    case kControlR:
      return Modifiers::control;
    case kAltL:
    case kMetaL:
    case kMetaR:
      return Modifiers::alt;
    case kSuperL:
    case kSuperR:
      return Modifiers::super;
    default:
      return isToggleKeysym(keysym) ? Modifiers::toggle : Modifiers::none;
  }
}

// Shift+Tab arrives in X11 as ISO_Left_Tab and Shift+z as Z, so both forms share a code. Other
// letters become KeyCode::other and are told apart by their characters.
KeyCode keyCodeOf(uint32_t keysym) {
  switch (keysym) {
    case kReturn:
    case kISOEnter:
      return KeyCode::returnKey;
    case kKPEnter:
      return KeyCode::keypadEnter;
    case kTab:
    case kISOLeftTab:
    case kKPTab:
      return KeyCode::tab;
    case kSpace:
    case kKPSpace:
      return KeyCode::space;
    case kBackSpace:
      return KeyCode::backspace;
    case kEscape:
      return KeyCode::escape;
    case kz:
    case kZ:
      return KeyCode::z;
    case kHangulHanja:
      return KeyCode::hanja;
    default:
      return KeyCode::other;
  }
}

std::string charactersOf(uint32_t keysym, const std::function<std::string(uint32_t)>& textOf) {
  for (const auto& [key, offset] : kFunctionKeys) {
    if (key == keysym) return utf8::encode(kFunctionKeyBase + offset);
  }
  // The function keys fill the gap in the table between Right (0x03) and Insert (0x27): F1 gives
  // base + 0x04, F5 base + 0x08 and F35 base + 0x26.
  if (keysym >= kF1 && keysym <= kF35) {
    return utf8::encode(kFunctionKeyBase + 0x04 + static_cast<char32_t>(keysym - kF1));
  }
  // These characters are fixed here, so they do not depend on what a host's textOf would return
  // for the key. The plain space bar is not among them and does go through textOf.
  switch (keysym) {
    case kReturn:
    case kISOEnter:
    case kKPEnter:
      return "\r";
    case kTab:
    case kISOLeftTab:
    case kKPTab:
      return "\t";
    case kBackSpace:
      return "\x7f";
    case kEscape:
      return "\x1b";
    case kKPSpace:
      return " ";
    default:
      // Calling an empty std::function would throw, so a host that passes none gets an empty
      // string.
      return textOf ? textOf(keysym) : std::string();
  }
}

}  // namespace

// ownFlag(), isModifierKeysym() and translateX11Key() all ask this function, so a keysym added
// here becomes a toggle key in all three.
bool isToggleKeysym(uint32_t keysym) {
  return keysym == kAltR || keysym == kISOLevel3Shift || keysym == kHangul;
}

bool isModifierKeysym(uint32_t keysym) {
  switch (keysym) {
    case kShiftL:
    case kShiftR:
    case kControlL:
    case kControlR:
    case kAltL:
    case kMetaL:
    case kMetaR:
    case kSuperL:
    case kSuperR:
    case kHyperL:
    case kHyperR:
    case kCapsLock:
    case kShiftLock:
    case kNumLock:
      return true;
    default:
      return isToggleKeysym(keysym);
  }
}

std::optional<KeyEvent> translateX11Key(uint32_t keysym, uint32_t state, bool release,
                                        const std::function<std::string(uint32_t)>& textOf) {
  if (isModifierKeysym(keysym)) {
    KeyEvent event;
    event.type = platform::EventType::flagsChanged;
    event.keyCode = isToggleKeysym(keysym)  ? KeyCode::toggle
                    : keysym == kControlR   ? KeyCode::rightControl
                                            : KeyCode::other;
    Modifiers flags = modifiersOf(state);
    // The toggle key carries its own flag, whatever modifier the layout gives it.
    if (isToggleKeysym(keysym)) flags &= ~Modifiers::alt;
    // The state predates the event, so the key's own flag is added on press and removed on
    // release. Pressing Left Shift with state 0 gives shift; releasing it with kShift set gives
    // none. Right Alt released with kMod1 set first loses alt above, then toggle here, and ends
    // with none. Hyper and the lock keys have no own flag and keep the reported state.
    if (const Modifiers own = ownFlag(keysym); own != Modifiers::none) {
      flags = release ? (flags & ~own) : (flags | own);
    }
    event.modifierFlags = flags;
    return event;
  }
  if (release) return std::nullopt;
  KeyEvent event;
  event.type = platform::EventType::keyDown;
  event.keyCode = keyCodeOf(keysym);
  event.modifierFlags = modifiersOf(state);
  event.characters = charactersOf(keysym, textOf);
  return event;
}

}  // namespace sorim::host
