#include "app/input/typing_keys.h"

#include "text/unicode.h"
#include "text/utf8.h"

namespace sorim {
namespace {

using platform::KeyCode;

// Whether the text is exactly one user-perceived character. A single byte (every letter key) is
// one without asking ICU.
bool isOneGrapheme(std::string_view text) {
  if (text.size() == 1) return true;
  return !text.empty() && unicode::graphemes(text).size() == 1;
}

}  // namespace

Handled TypingKeys::shown(platform::InputClient& client, const KeyContext& key) {
  if (!key.spellOn) session_.flushCommitted(client);
  session_.updateMarked(client);
  return Handled::accepted;
}

Handled TypingKeys::processKey(const platform::KeyEvent& event, platform::InputClient& client,
                               const KeyContext& key) {
  SentenceBuffer& buffer = session_.buffer;
  switch (event.keyCode) {
    case KeyCode::space:
      if (buffer.isEmpty()) return Handled::rejected;
      buffer.space();
      if (!key.spellOn) {
        session_.flushCommitted(client);
        session_.updateMarked(client);
      } else {
        session_.updateMarked(client);
        if (key.settings.spellWhileTyping()) spelling_.startChunkCorrection(key.client);
      }
      return Handled::accepted;
    case KeyCode::backspace:
      if (!buffer.backspace()) return Handled::rejected;
      // The whole sentence is gone, and with it a correction shown or declined for it.
      if (buffer.isEmpty() && (buffer.beforeCorrection() || buffer.correctionDeclined())) {
        buffer.takeAll();
      }
      return shown(client, key);
    case KeyCode::escape:
      if (!buffer.session().toggle()) return Handled::rejected;
      return shown(client, key);
    default:
      break;
  }

  // Text: a letter is a key of the word; other printable characters join the buffer as they are.
  const std::string& characters = event.characters;
  if (!isOneGrapheme(characters)) {
    session_.flushAll(client);
    return Handled::rejected;
  }
  const unsigned char first = static_cast<unsigned char>(characters[0]);
  if (characters.size() == 1 && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    buffer.type(first);
    return shown(client, key);
  }
  size_t i = 0;
  const auto scalar = utf8::next(characters, i);
  if (scalar && platform::isPrintable(*scalar)) {
    if (buffer.isEmpty()) {
      // The application gets the character; the next word still follows it (after digits).
      buffer.insertedOutside(characters);
      return Handled::rejected;
    }
    buffer.append(characters);
    return shown(client, key);
  }
  session_.flushAll(client);
  return Handled::rejected;
}

}  // namespace sorim
