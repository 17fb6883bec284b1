// The mode indicator's policy: its geometry from the text, and a pending hide that never
// outlives it.
#include "app/input/mode_hud.h"

#include <gtest/gtest.h>

#include "tests/app/input/controller_harness.h"

namespace sorim {
namespace {

TEST(ModeHUDTest, WidensWithTheTextAndKeepsItsHeight) {
  platform::ManualMainQueue main;
  testing::FakeHUDView view;
  ModeHUD hud(main, view);
  testing::FakeClient client;
  client.caret = {40, 300, 2, 18};
  hud.show("가", client, 1);
  EXPECT_EQ(view.frame, (platform::Rect{40, 266, 7 + 24, 28}));
  const std::string problem = "맞춤법 교정 못 함 · 아주 긴 문제 설명이 여기에 들어갑니다";
  hud.show(problem, client, 1);
  EXPECT_EQ(view.frame.width, 7.0 * static_cast<double>(testing::toUtf16(problem).size()) + 24);
  EXPECT_EQ(view.frame.height, 28);
}

TEST(ModeHUDTest, APendingHideNeverOutlivesTheIndicator) {
  platform::ManualMainQueue main;
  testing::FakeHUDView view;
  testing::FakeClient client;
  {
    ModeHUD hud(main, view);
    hud.show("가/A 자동", client, 0.9);
  }
  main.advance(1);
  EXPECT_TRUE(view.visible);  // nothing touched the view after the indicator was gone
}

}  // namespace
}  // namespace sorim
