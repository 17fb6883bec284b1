// The Qt front of the input method process: the application object (on GLib's event dispatcher,
// so app.exec() also runs the IBus connection and the GLib main queue), the four windows and
// the mode indicator's view. This header needs no Qt headers.
// Example, in main:
//   auto session = ui::DisplaySession::probe();
//   auto qt = session.indicatorAsWindow() ? ui::QtApplication::create(argc, argv, session)
//                                         : nullptr;  // null without a reachable display
//   auto hudView = qt ? ui::createModeHUDView() : nullptr;
//   auto windows = qt ? ui::createAppWindows({...}) : nullptr;
//   ... qt ? qt->exec() : glibQueue.run();
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/windows/about_model.h"
#include "app/windows/api_key_prompt.h"
#include "app/input/app_windows.h"
#include "app/input/mode_hud.h"
#include "app/windows/report_prompt.h"
#include "app/windows/work_in_flight.h"
#include "platform/notification_center.h"
#include "ui/display_session.h"

namespace sorim {
class LocalCorrector;  // passed on to the AI settings window
}

namespace sorim::ui {

class QtApplication {
 public:
  // Creates the process's QApplication on the platforms the session can open
  // (DisplaySession::qtPlatform, set as QT_QPA_PLATFORM); none when no display is reachable, so
  // Qt never aborts the process for want of one. Must be called on the main thread before any
  // window is made. Keys typed into our own dialogs through IBus never wait synchronously on the
  // input method (IBUS_ENABLE_SYNC_MODE is cleared for this process).
  static std::unique_ptr<QtApplication> create(
      int& argc, char** argv, const DisplaySession& session = DisplaySession::probe());
  ~QtApplication();

  // Whether Qt dispatches the default GLib main context (the IBus connection and GLibMainQueue
  // run only then).
  static bool runsGLibMainContext();
  // Runs the main loop until quit().
  int exec();
  // For a process that shows one window and nothing else: exec() returns when it closes.
  void quitWhenLastWindowCloses();
  // For a process that shows windows and nothing else: exec() returns once no window is open and
  // the work is idle (a report sent from a window that has closed still reaches its server, and
  // its notice is shown and read).
  void quitWhenWindowsAndWorkAreDone(WorkInFlight& work);
  void quit();

 private:
  struct State;
  explicit QtApplication(std::unique_ptr<State> state);
  std::shared_ptr<void> quitWhenDone_;
  std::unique_ptr<State> state_;
};

struct WindowDependencies {
  platform::DefaultsStore& defaults;
  std::shared_ptr<APIKeys> keys;
  std::shared_ptr<platform::Keychain> keychain;
  // CloudCorrector::check.
  KeyChecker check;
  platform::MainQueue& main;
  platform::ThreadPool& pool;
  platform::NotificationCenter& notifications;
  ReportSender& reporter;
  UpdaterState& updater;
  // SpellChecker::resolve.
  std::function<std::optional<SpellEngine>(SpellEngine)> resolve;
  // The on-device engine's corrector (a model server on this machine), or null.
  std::shared_ptr<LocalCorrector> local;
  // Seconds since 1970 now.
  std::function<double()> wallClock;
  // What holds a window process until it is done (a report on its way); null in the input
  // method's own process.
  WorkInFlight* work = nullptr;
};

// Makes the running QApplication quit once no window is open and the work is idle, checked after
// each window hides and each time the work goes idle (on the next turn of the event loop, so a
// window that closes to open the next one does not end the process). Undone when the result is
// dropped. Needs a QApplication.
std::shared_ptr<void> quitWhenWindowsAndWorkAreDone(WorkInFlight& work);

// The windows the input menu opens. Needs a QtApplication; everything referenced must outlive
// the result.
std::unique_ptr<AppWindows> createAppWindows(WindowDependencies dependencies);
// The mode indicator's panel. Needs a QtApplication.
std::unique_ptr<ModeHUDView> createModeHUDView();
// The desktop's height, for turning y-downward screen positions into the y-upward ones of the
// host vocabulary. Needs a QtApplication.
double desktopHeight();

}  // namespace sorim::ui
