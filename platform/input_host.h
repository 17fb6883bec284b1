// The vocabulary between a front end (an input-method framework adapter) and the input
// controller: key events with the key codes and modifier flags the controller understands, the
// client text calls it makes, and the menu items it offers. Adapters translate their framework's
// keysyms, offsets and coordinates into these; the controller never sees a framework type.
// Example: Return pressed with Shift is KeyEvent{kKeyDown, KeyCode::kReturn, ModifierFlag::kShift, "\r"}.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace sorim::platform {

// Event types.
inline constexpr int kKeyDown = 10;
inline constexpr int kFlagsChanged = 12;

// Key codes of the keys the controller treats specially (positions on a US keyboard).
namespace KeyCode {
inline constexpr uint16_t kZ = 6;
inline constexpr uint16_t kReturn = 36;
inline constexpr uint16_t kTab = 48;
inline constexpr uint16_t kSpace = 49;
inline constexpr uint16_t kDelete = 51;  // backspace
inline constexpr uint16_t kEscape = 53;
inline constexpr uint16_t kRightCommand = 54;  // the right-hand toggle key
inline constexpr uint16_t kKeypadEnter = 76;
// Any other key: adapters may pass any code that is none of the above.
inline constexpr uint16_t kOther = 0xFFFF;
}  // namespace KeyCode

// Modifier flags.
namespace ModifierFlag {
inline constexpr uint64_t kShift = 0x20000;
inline constexpr uint64_t kControl = 0x40000;
inline constexpr uint64_t kOption = 0x80000;
inline constexpr uint64_t kCommand = 0x100000;
}  // namespace ModifierFlag

struct KeyEvent {
  int type = kKeyDown;
  uint16_t keyCode = KeyCode::kOther;
  uint64_t modifierFlags = 0;
  // The text the key produces (UTF-8), empty for keys that produce none. Arrow and function keys
  // produce a character from U+F700 upward, as the controller expects of unprintable keys.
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

// The text field of the focused application, as the controller sees it.
class InputClient {
 public:
  virtual ~InputClient() = default;

  // The client application's identifier; none when unknown.
  virtual std::optional<std::string> bundleIdentifier() = 0;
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
