// The mode indicator's panel: a frameless tool window that never takes focus, lets mouse events
// through and stays on top, with a 13 px semibold centred label on a dark rounded (radius 8)
// ground. Frames come in screen coordinates with y upward and are turned into Qt's y-down
// coordinates with the desktop's height (every screen).
#pragma once

#include <QWidget>

#include "app/input/mode_hud.h"

class QLabel;
class QPropertyAnimation;

namespace sorim::ui {

class ModeHUDPanel : public QWidget {
 public:
  ModeHUDPanel();
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* label_;
};

class QtModeHUDView : public ModeHUDView {
 public:
  QtModeHUDView();
  ~QtModeHUDView() override;

  Size fitLabel(const std::string& text) override;
  platform::Point mouseLocation() override;
  void present(const std::string& text, platform::Rect frame, platform::Rect labelFrame,
               platform::InputClient& client) override;
  void fadeOut(double seconds) override;

  ModeHUDPanel* panel() const { return panel_; }
  // The desktop's height (to the bottom edge of the lowest screen), used to turn y-up
  // coordinates into Qt's.
  static double screenHeight();

 private:
  ModeHUDPanel* panel_;
  QPropertyAnimation* fade_;
};

}  // namespace sorim::ui
