// The mode indicator drawn as IBus auxiliary text: where no window of our own can be placed near
// the caret (no display, or a compositor that does not let clients place windows), the text is
// shown by the IBus panel, or by the client itself, for the same seconds.
#pragma once

#include <glib-object.h>

#include "app/input/mode_hud.h"

namespace sorim::ibus {

class AuxTextHUDView : public ModeHUDView {
 public:
  AuxTextHUDView();
  ~AuxTextHUDView() override;
  AuxTextHUDView(const AuxTextHUDView&) = delete;
  AuxTextHUDView& operator=(const AuxTextHUDView&) = delete;

  // An estimate: the panel draws the text in its own font.
  Size fitLabel(const std::string& text) override;
  // Unknown to an IBus engine: the panel places auxiliary text itself.
  platform::Point mouseLocation() override { return {}; }
  // Shows the text on the engine behind the client (an IBusInputClient); other clients show
  // nothing.
  void present(const std::string& text, platform::Rect frame, platform::Rect labelFrame,
               platform::InputClient& client) override;
  // Hides the text at once; auxiliary text has no fade.
  void fadeOut(double seconds) override;

 private:
  GWeakRef shownOn_;  // the engine the text is shown on
};

}  // namespace sorim::ibus
