// The Qt view tests run on the offscreen platform with the process's QApplication.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>

#include "ui/qt_front.h"

namespace {

// The offscreen platform says so for every raise and opacity change; keep the rest.
void quietOffscreen(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  std::fprintf(stderr, "%s\n", qPrintable(message));
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(quietOffscreen);
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // As a user's session may set it; the application must clear it for itself.
  setenv("IBUS_ENABLE_SYNC_MODE", "1", 1);
  auto app = sorim::ui::QtApplication::create(argc, argv);
  if (!app) {
    std::fprintf(stderr, "Qt could not start\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
