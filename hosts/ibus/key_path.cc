#include "hosts/ibus/key_path.h"

#include <glib.h>

#include "hosts/ibus/key_translation.h"

namespace sorim::ibus {
namespace {

// A key press that types one printable character, with no command modifier (Shift may be held).
bool typesText(const platform::KeyEvent& event) {
  using platform::Modifiers;
  if (event.type != platform::EventType::keyDown || event.characters.empty()) return false;
  if (hasAny(event.modifierFlags, Modifiers::control | Modifiers::alt | Modifiers::super)) {
    return false;
  }
  const char32_t c = g_utf8_get_char_validated(event.characters.c_str(),
                                               static_cast<gssize>(event.characters.size()));
  if (c == static_cast<char32_t>(-1) || c == static_cast<char32_t>(-2)) return false;
  return platform::isPrintable(c);
}

}  // namespace

KeyPathResult runKeyPath(SorimInputController& controller,
                         const std::shared_ptr<IBusInputClient>& client, uint32_t keysym,
                         uint32_t state) {
  KeyPathResult result;
  const auto event = translateKeyEvent(keysym, state);
  if (!event) return result;
  const uint64_t commitsBefore = client->commits();
  const InputMode modeBefore = controller.buffer().session().mode();
  result.consumed = controller.handle(*event, client);
  result.modeChanged = controller.buffer().session().mode() != modeBefore;
  // A key passed on after text was committed for it must reach the application after that
  // text. Returning "not consumed" would let the client handle the key at once, before the
  // commit (XIM does): the key goes back through IBus after the commit instead, where that
  // reaches the application.
  if (!result.consumed && client->commits() != commitsBefore &&
      client->keyAfterCommitIsForwarded()) {
    result.forward = true;
    result.consumed = true;
  }
  // A character the controller leaves to the application (a digit, a space or a punctuation
  // mark outside a word) goes in as text. A key passed on reaches the application another way
  // than the engine's text: GTK 3's module puts it back into the toolkit's queue of events and
  // Qt's into its window system's queue, where it waits, while commits and the preedit are
  // applied as they arrive; ibus-x11 hands it back at once, and the text only when it next reads
  // IBus's messages. At a few milliseconds a key the text of a neighbouring word then passes it:
  // digits land inside or after the next word's preedit (2042년 for 2024년, 9작성해) or are
  // lost with it. As text it keeps its place among the engine's other text.
  if (!result.consumed && !result.forward && typesText(*event)) {
    client->insertText(event->characters, {});
    result.consumed = true;
  }
  return result;
}

}  // namespace sorim::ibus
