/*
 * Places the indicator's panel relative to the caret and keeps one pending fade, which each show
 * replaces with a new one.
 */
#include "app/input/mode_hud.h"

#include "text/utf8.h"

namespace sorim {

Size estimatedLabelSize(const std::string& text) {
  return {static_cast<double>(utf8::length(text)) * 13.0, 16.0};
}

ModeHUD::ModeHUD(platform::MainQueue& main, ModeHUDView& view)
    : main_(main), view_(view), alive_(std::make_shared<bool>(true)) {}

ModeHUD::~ModeHUD() { hideWork_.cancel(); }

void ModeHUD::show(const std::string& text, platform::InputClient& client, double seconds) {
  const Size label = view_.fitLabel(text);
  const double width = label.width + 2 * kPadding;
  const platform::Rect labelFrame{kPadding, (kHeight - label.height) * 0.5, label.width,
                                  label.height};

  const platform::Rect caret = client.caretLineRect();
  platform::Point anchor;
  if (caret.isZero()) {
    anchor = view_.mouseLocation();
  } else {
    anchor = {caret.x, caret.y};
  }
  // y grows upward, so the panel goes down by subtraction: a caret at y 500 gives 500 - 28 - 6 =
  // 466, its top edge at 494.
  const platform::Rect frame{anchor.x, anchor.y - kHeight - kGap, width, kHeight};
  view_.present(text, frame, labelFrame, client);

  hideWork_.cancel();
  std::weak_ptr<bool> alive = alive_;
  ModeHUDView* view = &view_;
  // The work holds the token weakly, so a hide that runs after the HUD is gone leaves the view
  // alone.
  hideWork_ = main_.asyncAfter(seconds, [alive, view] {
    if (alive.expired()) return;
    view->fadeOut(kFadeSeconds);
  });
}

}  // namespace sorim
