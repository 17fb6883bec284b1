// The mode indicator: a small label shown just below the caret for a moment (after a mode
// toggle, when a correction could not be made, once after an update). This is its policy: the
// text, the geometry, one pending hide that a second show replaces, and the fade. A front end
// draws it through ModeHUDView (a window of its own, or the framework's auxiliary text).
// Example: hud.show("가/A 자동", client, 0.9) then, 0.9 s later, a 0.25 s fade.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch.h"
#include "platform/input_host.h"

namespace sorim {

struct Size {
  double width = 0;
  double height = 0;
};

// The label's size where a panel of the framework draws the text in its own font (auxiliary
// text): an estimate of 13 points a character on one 16-point line.
Size estimatedLabelSize(const std::string& text);

class ModeHUDView {
 public:
  virtual ~ModeHUDView() = default;
  // The label's size when it holds the text (system font, 13 points, semibold).
  virtual Size fitLabel(const std::string& text) = 0;
  // The pointer's position in screen coordinates (y upward).
  virtual platform::Point mouseLocation() = 0;
  // Shows the panel at the frame, fully opaque, in front of every application, with the label
  // at labelFrame inside it. The client is the one the indicator is shown for (a view that draws
  // through the framework shows the text there).
  virtual void present(const std::string& text, platform::Rect frame, platform::Rect labelFrame,
                       platform::InputClient& client) = 0;
  // Fades the panel out over the given seconds, then hides it.
  virtual void fadeOut(double seconds) = 0;
};

class ModeHUD {
 public:
  static constexpr double kHeight = 28;
  static constexpr double kPadding = 12;  // on each side of the label
  static constexpr double kGap = 6;       // between the caret's line and the panel
  static constexpr double kFadeSeconds = 0.25;

  // The view must outlive the HUD; the queue too.
  ModeHUD(platform::MainQueue& main, ModeHUDView& view);
  ~ModeHUD();
  ModeHUD(const ModeHUD&) = delete;
  ModeHUD& operator=(const ModeHUD&) = delete;

  // Shows the text near the client's caret (at the pointer when the client reports none) for
  // the given seconds. A second show replaces the text at once and restarts the timer.
  void show(const std::string& text, platform::InputClient& client, double seconds);

 private:
  platform::MainQueue& main_;
  ModeHUDView& view_;
  platform::WorkItem hideWork_;
  std::shared_ptr<bool> alive_;
};

}  // namespace sorim
