// The Qt view tests run on the offscreen platform with the process's QApplication.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/qt_front.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto app = sorim::ui::QtApplication::create(argc, argv);
  if (!app) {
    std::fprintf(stderr, "Qt could not start\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
