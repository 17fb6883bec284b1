// The mode indicator drawn as Fcitx5's auxiliary text: the addon lives inside the Fcitx5 daemon,
// where no window of ours can be placed, so the input panel shows the text near the caret for the
// same seconds: above the candidates (auxiliary text up), or, for a client whose preedit the panel
// draws (xterm over XIM), on the line below that preedit (auxiliary text down).
#pragma once

#include <fcitx-utils/trackableobject.h>
#include <fcitx/inputcontext.h>

#include "app/input/mode_hud.h"

namespace sorim::fcitx5 {

class AuxTextView : public ModeHUDView {
 public:
  // An estimate: the panel draws the text in its own font.
  Size fitLabel(const std::string& text) override;
  // Unknown inside Fcitx5: the panel places the text itself.
  platform::Point mouseLocation() override { return {}; }
  // Shows the text on the input context behind the client (a FcitxInputClient); other clients
  // show nothing.
  void present(const std::string& text, platform::Rect frame, platform::Rect labelFrame,
               platform::InputClient& client) override;
  // Hides the text at once; auxiliary text has no fade.
  void fadeOut(double seconds) override;

 private:
  void hide();
  fcitx::TrackableObjectReference<fcitx::InputContext> shownOn_;
};

}  // namespace sorim::fcitx5
