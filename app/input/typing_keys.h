// The keys that write: letters are keys of the word being composed, other printable characters
// join the buffer as they are, Space ends a word, Backspace takes back a key, Escape reads the
// word being typed in the other language. A key the buffer has no use for ends the composition
// and goes on to the application.
// Example: d k s s u d, then Space with correction off: "안녕 " is inserted, nothing is marked.
#pragma once

#include "app/input/input_session.h"
#include "app/input/key_handler.h"
#include "app/input/spelling_hooks.h"

namespace sorim {

class TypingKeys : public KeyHandler {
 public:
  TypingKeys(InputSession& session, SpellingHooks& spelling)
      : session_(session), spelling_(spelling) {}

  // Never noop: the last step of the key path.
  Handled processKey(const platform::KeyEvent& event, platform::InputClient& client,
                     const KeyContext& key) override;

 private:
  // The buffer took the key: inserts what it committed (when nothing waits for correction) and
  // shows the rest.
  Handled shown(platform::InputClient& client, const KeyContext& key);

  InputSession& session_;
  SpellingHooks& spelling_;
};

}  // namespace sorim
