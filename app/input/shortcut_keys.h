// Keys with Control, Alt or Super. Control+Z undoes first in the buffer (a correction shown, the
// last decision), then, with correction off, the last automatic decision already in the
// document; every other shortcut ends the composition and goes on to the application.
// Example: "dkssud" + Space typed as "안녕 ", then Control+Z: the document reads "dkssud ".
#pragma once

#include "app/input/input_session.h"
#include "app/input/key_handler.h"

namespace sorim {

class ShortcutKeys : public KeyHandler {
 public:
  explicit ShortcutKeys(InputSession& session) : session_(session) {}

  Handled processKey(const platform::KeyEvent& event, platform::InputClient& client,
                     const KeyContext& key) override;

 private:
  // Replaces the word of the last decision in the document by its alternative when the document
  // (or, failing that, what was inserted last) shows it is just before the caret.
  bool undoWordInApp(platform::InputClient& client);

  InputSession& session_;
};

}  // namespace sorim
