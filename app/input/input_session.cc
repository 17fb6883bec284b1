/*
 * Moves text from the buffer to the client, recording what is marked and what was inserted last so
 * that later steps can rely on both.
 */
#include "app/input/input_session.h"

#include "text/utf8.h"

namespace sorim {
namespace {

constexpr platform::TextRange kAtMarkedText{platform::TextRange::kNotFound, 0};

}  // namespace

// Clearing the shown text keeps commitComposition() from inserting it a second time.
void InputSession::insertAtMarkedText(platform::InputClient& client, const std::string& text) {
  shownMarked_.clear();  // the text takes the place of the marked text
  client.insertText(text, kAtMarkedText);
  lastInserted = text;
  declinedUndo.reset();
}

// This replaces the whole marked text, so words still being composed need updateMarked()
// afterwards to show again.
void InputSession::flushCommitted(platform::InputClient& client) {
  const std::string text = buffer.takeCommitted();
  if (!text.empty()) insertAtMarkedText(client, text);
}

void InputSession::flushAll(platform::InputClient& client) {
  if (buffer.isEmpty()) return;
  const std::string text = buffer.takeAll();
  if (!text.empty()) insertAtMarkedText(client, text);
}

void InputSession::updateMarked(platform::InputClient& client) {
  const std::string display = buffer.display();
  // The caret counts UTF-16 units, not bytes: "안녕" is 6 bytes but gives 2.
  client.setMarkedText(display,
                       platform::TextRange{static_cast<int64_t>(utf8::utf16Length(display)), 0},
                       kAtMarkedText);
  shownMarked_ = display;
}

}  // namespace sorim
