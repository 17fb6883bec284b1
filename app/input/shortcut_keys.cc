#include "app/input/shortcut_keys.h"

#include "text/utf8.h"

namespace sorim {

using platform::KeyCode;
using platform::Modifiers;
using platform::TextRange;

Handled ShortcutKeys::processKey(const platform::KeyEvent& event, platform::InputClient& client,
                                 const KeyContext& key) {
  const Modifiers commandKeys =
      event.modifierFlags & (Modifiers::control | Modifiers::alt | Modifiers::super);
  if (commandKeys == Modifiers::none) return Handled::noop;
  if (commandKeys == Modifiers::control && event.keyCode == KeyCode::z) {
    if (session_.buffer.undo()) {
      session_.updateMarked(client);
      return Handled::accepted;
    }
    return !key.spellOn && undoWordInApp(client) ? Handled::accepted : Handled::rejected;
  }
  session_.flushAll(client);
  return Handled::rejected;
}

bool ShortcutKeys::undoWordInApp(platform::InputClient& client) {
  TypingSession& typing = session_.buffer.session();
  const auto& undo = typing.undo();
  if (!undo) return false;
  const std::string typed = undo->text + undo->trailing;
  const auto n = static_cast<int64_t>(utf8::utf16Length(typed));
  const std::string replacement = undo->alternative + undo->trailing;
  const auto replaced = [&] {
    session_.lastInserted = replacement;
    typing.didUndo();
    return true;
  };
  // The document, where it can be read, decides.
  bool readable = false;
  const TextRange selected = client.selectedRange();
  if (selected.location != TextRange::kNotFound) {
    readable = true;
    if (selected.length == 0 && selected.location >= n) {
      const TextRange range{selected.location - n, n};
      const auto before = client.textInRange(range);
      if (before && *before == typed) {
        client.insertText(replacement, range);
        return replaced();
      }
      readable = before.has_value();
    }
  }
  // Otherwise the word counts only while nothing reached the application since it was
  // inserted: the caret is still just after it, and this Control+Z is meant for it.
  if (!session_.lastInserted.ends_with(typed)) return false;
  if (!readable && client.replaceBeforeCaret(typed, replacement)) return replaced();
  // It cannot be replaced here (the client cannot delete, or reports other text, perhaps late).
  // The program's own undo would take the word away: the text stays as it is, and the next
  // Control+Z goes to the program.
  if (session_.declinedUndo == *undo) return false;
  session_.declinedUndo = *undo;
  return true;
}

}  // namespace sorim
