// A mode indicator view that draws nothing, for the benchmarks that run a whole controller.
#pragma once

#include <string>

#include "app/input/mode_hud.h"

namespace sorim::bench {

class NoView : public ModeHUDView {
 public:
  Size fitLabel(const std::string&) override { return {80, 16}; }
  platform::Point mouseLocation() override { return {}; }
  void present(const std::string&, platform::Rect, platform::Rect,
               platform::InputClient&) override {}
  void fadeOut(double) override {}
};

}  // namespace sorim::bench
