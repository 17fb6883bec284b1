#include "ui/qt_front.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "ui/mode_hud_view.h"
#include "ui/qt_app_windows.h"
#include "ui/window_style.h"

namespace sorim::ui {

struct QtApplication::State {
  std::unique_ptr<QApplication> app;
};

std::unique_ptr<QtApplication> QtApplication::create(int& argc, char** argv,
                                                     const DisplaySession& session) {
  const std::string platform = session.qtPlatform();
  if (platform.empty()) return nullptr;
  // Only platforms whose display answers: Qt aborts when none of those it is given can open.
  qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
  // Our own dialogs are clients of this very input method. In IBus's synchronous mode Qt would
  // block the main thread on each key until the engine, on that same thread, answered.
  qunsetenv("IBUS_ENABLE_SYNC_MODE");
  // Qt must dispatch the GLib main context, which carries the IBus connection and our queue.
  qunsetenv("QT_NO_GLIB");
  auto state = std::make_unique<State>();
  state->app = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(new PaddedButtonStyle);
  // The system's face for Latin text, then a Korean one, so Hangul never falls back to whichever
  // face fontconfig happens to offer first.
  QFont font = QApplication::font();
  font.setFamilies({font.family(), "Noto Sans CJK KR", "NanumGothic", "NanumBarunGothic"});
  font.setPixelSize(13);
  QApplication::setFont(font);
  return std::unique_ptr<QtApplication>(new QtApplication(std::move(state)));
}

QtApplication::QtApplication(std::unique_ptr<State> state) : state_(std::move(state)) {}
QtApplication::~QtApplication() = default;

bool QtApplication::runsGLibMainContext() {
  const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

int QtApplication::exec() { return QApplication::exec(); }
void QtApplication::quit() { QApplication::quit(); }
void QtApplication::quitWhenLastWindowCloses() { QApplication::setQuitOnLastWindowClosed(true); }

void QtApplication::quitWhenWindowsAndWorkAreDone(WorkInFlight& work) {
  quitWhenDone_ = ui::quitWhenWindowsAndWorkAreDone(work);
}

namespace {

// Watches every window of the application hide.
class QuitWhenDone : public QObject {
 public:
  explicit QuitWhenDone(WorkInFlight& work) : work_(work) {
    QApplication::setQuitOnLastWindowClosed(false);
    qApp->installEventFilter(this);
    work_.setIdleHandler([this] { checkSoon(); });
  }
  ~QuitWhenDone() override {
    work_.setIdleHandler(nullptr);
    if (qApp) qApp->removeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      checkSoon();
    }
    return false;
  }

 private:
  void checkSoon() {
    QTimer::singleShot(0, this, [this] {
      if (!work_.idle()) return;
      for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) return;
      QApplication::quit();
    });
  }

  WorkInFlight& work_;
};

}  // namespace

std::shared_ptr<void> quitWhenWindowsAndWorkAreDone(WorkInFlight& work) {
  return std::make_shared<QuitWhenDone>(work);
}

QtAppWindows::QtAppWindows(WindowDependencies dependencies)
    : d_(std::move(dependencies)),
      reportPrompt_(alerts_, d_.reporter, d_.work),
      keyPrompt_({alerts_, d_.keys, d_.keychain, d_.defaults, d_.check, d_.main, d_.pool}) {}

QtAppWindows::~QtAppWindows() = default;

AISettingsModel& QtAppWindows::aiSettingsModel() {
  if (!aiSettingsModel_) {
    aiSettingsModel_ = AISettingsModel::create(
        {d_.defaults, d_.keys, d_.check,
         [this](CloudProvider provider, std::function<void()> onSaved,
                std::function<void()> onClosed) {
           keyPrompt_.run(provider, std::move(onSaved), std::move(onClosed));
         },
         d_.main, d_.pool, d_.local});
  }
  return *aiSettingsModel_;
}

void QtAppWindows::showAISettings() {
  AISettingsModel& model = aiSettingsModel();
  model.refresh();
  model.reloadEngine();
  model.refreshLocal();
  if (!aiSettingsWindow_) {
    aiSettingsWindow_ = std::make_unique<AISettingsWindow>(aiSettingsModel_);
    aiSettingsWindow_->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      aiSettingsWindow_->move(screen->availableGeometry().center() -
                              aiSettingsWindow_->rect().center());
  }
  bringToFront(aiSettingsWindow_.get());
}

void QtAppWindows::runProblemReport() { reportPrompt_.run(); }

void QtAppWindows::showAbout() {
  if (!aboutModel_) {
    aboutModel_ = AboutModel::create({d_.updater, d_.defaults, d_.notifications, d_.resolve,
                                      [keys = d_.keys](CloudProvider provider) {
                                        return keys->apiKey(provider);
                                      },
                                      d_.wallClock});
  }
  aboutModel_->refresh();
  if (!aboutWindow_) {
    aboutWindow_ = std::make_unique<AboutWindow>(
        aboutModel_, [this] { runProblemReport(); }, [this] { showAISettings(); });
    aboutWindow_->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      aboutWindow_->move(screen->availableGeometry().center() - aboutWindow_->rect().center());
  }
  bringToFront(aboutWindow_.get());
}

std::unique_ptr<AppWindows> createAppWindows(WindowDependencies dependencies) {
  return std::make_unique<QtAppWindows>(std::move(dependencies));
}

std::unique_ptr<ModeHUDView> createModeHUDView() { return std::make_unique<QtModeHUDView>(); }

double desktopHeight() { return QtModeHUDView::screenHeight(); }

}  // namespace sorim::ui
