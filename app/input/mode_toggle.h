// The manual language toggle: right Alt pressed and released alone, or Shift+Space, as the
// settings choose. In automatic mode it fixes the language opposite to the word being typed;
// in a fixed mode it goes back to automatic. The indicator shows the new mode.
// Example: automatic, typing Korean; right Alt alone: "A 영어 고정" is shown and the mode is
// English.
#pragma once

#include "app/input/controller_context.h"
#include "app/input/input_session.h"
#include "app/input/key_handler.h"

namespace sorim {

class ModeToggle : public KeyHandler {
 public:
  ModeToggle(InputSession& session, ControllerContext& context)
      : session_(session), context_(context) {}

  // Shift+Space when it is the toggle key.
  Handled processKey(const platform::KeyEvent& event, platform::InputClient& client,
                     const KeyContext& key) override;
  // A change of modifier keys: the right Alt going down, and up again with no key between.
  // Modifier changes always go on to the application.
  Handled processFlags(const platform::KeyEvent& event, platform::InputClient& client);

 private:
  void toggle(platform::InputClient& client);

  InputSession& session_;
  ControllerContext& context_;
};

}  // namespace sorim
