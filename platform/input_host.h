// The vocabulary between a front end (an input-method framework adapter) and the input
// controller: key events with the key codes and modifier flags the controller understands, the
// client text calls it makes, and the menu items it offers. Adapters translate their framework's
// keysyms, offsets and coordinates into these; the controller never sees a framework type.
// Example: Return pressed with Shift is
// KeyEvent{EventType::keyDown, KeyCode::returnKey, Modifiers::shift, "\r"}.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace sorim::platform {

// What happened: a key went down, or a modifier key went down or up.
enum class EventType : uint8_t { keyDown, flagsChanged };

// The keys the controller treats specially; every other key is `other` and is judged by the text
// it produces.
enum class KeyCode : uint8_t {
  other,
  z,            // Z, for Control+Z
  returnKey,    // Return (and ISO Enter)
  keypadEnter,  // Enter on the keypad
  tab,
  space,
  backspace,
  escape,
  toggle,       // the language toggle key: right Alt (or AltGr) or Hangul
  hanja,        // the Hanja key of Korean keyboards
  rightControl, // Right Control, on its flags-changed events (a Hanja key where chosen)
};

// A set of held modifiers. `toggle` is the toggle key's own flag: set on the flags-changed event
// of its press, clear on that of its release.
enum class Modifiers : uint8_t {
  none = 0,
  shift = 1U << 0,
  control = 1U << 1,
  alt = 1U << 2,
  super = 1U << 3,
  toggle = 1U << 4,
};

constexpr Modifiers operator|(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr Modifiers operator&(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr Modifiers operator~(Modifiers a) {
  return static_cast<Modifiers>(static_cast<uint8_t>(~static_cast<uint8_t>(a)));
}
constexpr Modifiers& operator|=(Modifiers& a, Modifiers b) { return a = a | b; }
constexpr Modifiers& operator&=(Modifiers& a, Modifiers b) { return a = a & b; }
// Whether any modifier of `of` is in `set`.
constexpr bool hasAny(Modifiers set, Modifiers of) { return (set & of) != Modifiers::none; }

// Arrow and function keys produce a character of this range, as the controller expects of keys
// that type nothing.
inline constexpr char32_t kFunctionKeyFirst = 0xF700;
inline constexpr char32_t kFunctionKeyLast = 0xF8FF;

// A character a key types as text: not a control character, and not one of the code points
// where arrow and function keys are reported.
constexpr bool isPrintable(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return true;
  return c >= 0xA0 && !(c >= kFunctionKeyFirst && c <= kFunctionKeyLast);
}

struct KeyEvent {
  EventType type = EventType::keyDown;
  KeyCode keyCode = KeyCode::other;
  Modifiers modifierFlags = Modifiers::none;
  // The text the key produces (UTF-8), empty for keys that produce none. Arrow and function keys
  // produce a character from kFunctionKeyFirst to kFunctionKeyLast.
  std::string characters;
};

// A range of the client's document in UTF-16 code units.
struct TextRange {
  static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();
  int64_t location = kNotFound;
  int64_t length = 0;
  bool operator==(const TextRange&) const = default;
};

// Screen coordinates, y upward, in points.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool isZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }
  bool operator==(const Rect&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// The most entries a page of candidates holds (the number keys 1 to 9).
inline constexpr int kCandidatePageSize = 9;

// One page of candidates to choose from (Hanja for a word), as the framework's candidate list
// shows it at the caret: each entry as it reads ("大韓民國 대한민국"), the highlighted one, and
// where the page is among all of them. Entry i is chosen with the number key i + 1.
struct CandidatePage {
  std::vector<std::string> entries;
  int cursor = 0;  // within entries
  int page = 0;    // from 0
  int pages = 1;
  bool operator==(const CandidatePage&) const = default;
};

// The text field of the focused application, as the controller sees it.
class InputClient {
 public:
  virtual ~InputClient() = default;

  // The client application's identifier; none when unknown.
  virtual std::optional<std::string> bundleIdentifier() = 0;
  // Whether the framework can never name the application: the desktop's own input method
  // serves every program as one client (GNOME Shell on Wayland).
  virtual bool programHidden() { return false; }
  // Replaces the marked (uncommitted, underlined) text; an empty text removes it. The selection
  // is relative to the marked text; the replacement range is kNotFound for "where the marked
  // text is".
  virtual void setMarkedText(const std::string& text, TextRange selection,
                             TextRange replacement) = 0;
  // Inserts finished text. With a kNotFound range it replaces the marked text at the insertion
  // point; with a range it replaces that range of the document.
  virtual void insertText(const std::string& text, TextRange replacement) = 0;
  // The selection; location kNotFound when unknown.
  virtual TextRange selectedRange() = 0;
  // The document's text in the range; none when the client cannot tell.
  virtual std::optional<std::string> textInRange(TextRange range) = 0;
  // The caret's line rectangle in screen coordinates; a zero rectangle when unknown.
  virtual Rect caretLineRect() = 0;
  // Replaces `before`, the text this controller inserted last and which must still end just
  // before the caret, with `text`, without reading the document: for clients whose document
  // cannot be read (or reads late). The controller calls it only when nothing reached the
  // application since that insertion; the client declines (false, nothing changes) when it
  // cannot delete text or knows the caret moved since.
  virtual bool replaceBeforeCaret(const std::string& before, const std::string& text) {
    (void)before;
    (void)text;
    return false;
  }
  // Shows the candidate list at the caret, in place of one shown before; hideCandidates()
  // removes it. A client without a candidate list shows nothing.
  virtual void showCandidates(const CandidatePage& page) { (void)page; }
  virtual void hideCandidates() {}
};

// One entry of the input menu.
struct MenuItem {
  enum class Kind {
    header,     // a section title; the items up to the next header or separator belong to it
    separator,
    radio,      // one of a set of exclusive choices in its section
    check,      // an option that is on or off
    action,     // opens something or shows information
  };
  Kind kind = Kind::action;
  std::string title;  // exact text, leading spaces included
  int tag = 0;        // 0 for headers and separators
  bool checked = false;
  bool enabled = true;
  bool operator==(const MenuItem&) const = default;
};

}  // namespace sorim::platform
