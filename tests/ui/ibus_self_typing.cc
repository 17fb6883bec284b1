// Korean typed into our own problem report dialog through an input method that runs in this
// very process: a stand-in engine registered from here on a private ibus-daemon turns "g" into
// "한" and "k" into "국", and xdotool types "gk" into the dialog's description field under Xvfb.
// The process is the IBus client and the engine at once, on one GLib main loop; the check passes
// when the field reads "한국" and the main queue kept running meanwhile. Run by with-xvfb-ibus.
#include <ibus.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <cstdio>

#include "app/windows/report_prompt.h"
#include "platform/dispatch.h"
#include "ui/qt_alerts.h"
#include "ui/qt_front.h"

namespace {

// The stand-in engine.
struct SelfTestEngine {
  IBusEngine parent;
};
struct SelfTestEngineClass {
  IBusEngineClass parent;
};
G_DEFINE_TYPE(SelfTestEngine, self_test_engine, IBUS_TYPE_ENGINE)

int keysSeen = 0;

gboolean processKey(IBusEngine* engine, guint keyval, guint, guint modifiers) {
  if (modifiers & IBUS_RELEASE_MASK) return FALSE;
  ++keysSeen;
  const char* text = keyval == IBUS_KEY_g ? "한" : keyval == IBUS_KEY_k ? "국" : nullptr;
  if (!text) return FALSE;
  ibus_engine_commit_text(engine, ibus_text_new_from_string(text));
  return TRUE;
}

void self_test_engine_class_init(SelfTestEngineClass* klass) {
  IBUS_ENGINE_CLASS(klass)->process_key_event = processKey;
}
void self_test_engine_init(SelfTestEngine*) {}

struct FakeSender : sorim::ReportSender {
  size_t pendingCount() override { return 0; }
  size_t sampleCount() override { return 0; }
  void sendManual(std::string, std::string, bool, std::function<void(bool, std::string)>) override {}
};

}  // namespace

int main(int argc, char** argv) {
  auto app = sorim::ui::QtApplication::create(argc, argv);
  if (!app) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  if (!ibus_bus_is_connected(bus)) {
    std::fprintf(stderr, "no ibus-daemon at IBUS_ADDRESS\n");
    return 2;
  }
  IBusFactory* factory = ibus_factory_new(ibus_bus_get_connection(bus));
  ibus_factory_add_engine(factory, "sorim-selftest", self_test_engine_get_type());
  IBusComponent* component = ibus_component_new("dev.sorim.SelfTest", "self test", "1", "MIT",
                                                "sorim", "", "", "sorim-selftest");
  ibus_component_add_engine(component,
                            ibus_engine_desc_new("sorim-selftest", "Self test", "", "ko", "MIT",
                                                 "sorim", "", "us"));
  ibus_bus_register_component(bus, component);
  // Asynchronously: the daemon may call back into this process for the engine.
  ibus_bus_set_global_engine_async(bus, "sorim-selftest", -1, nullptr, nullptr, nullptr);

  sorim::platform::GLibMainQueue main;
  int ticks = 0;
  main.repeating(0.05, [&ticks] { ++ticks; });

  sorim::ui::QtAlertPresenter alerts;
  FakeSender sender;
  sorim::ReportPrompt prompt(alerts, sender);
  prompt.run();
  sorim::ui::AlertDialog* dialog = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = dynamic_cast<sorim::ui::AlertDialog*>(w)) dialog = d;
  if (!dialog) return 1;

  auto pump = [](int ms, const std::function<bool()>& until) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms && !until()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  pump(10000, [dialog] { return dialog->isActiveWindow(); });
  dialog->activateWindow();
  dialog->textField()->setFocus();
  pump(1500, [] { return false; });

  // Type from another process; this one keeps running its loop.
  const pid_t typist = fork();
  if (typist == 0) {
    execlp("xdotool", "xdotool", "type", "--delay", "120", "gk", static_cast<char*>(nullptr));
    _exit(127);
  }
  const int ticksBefore = ticks;
  pump(15000, [dialog] { return dialog->textField()->text() == "한국"; });
  int status = 0;
  waitpid(typist, &status, 0);
  const std::string text = dialog->textField()->text().toStdString();
  std::printf("field: \"%s\", keys seen by the engine: %d, main-queue ticks while typing: %d\n",
              text.c_str(), keysSeen, ticks - ticksBefore);
  const bool ok = text == "한국" && ticks > ticksBefore;
  QDir().mkpath(SORIM_SCREENSHOT_DIR);
  dialog->grab().save(QString(SORIM_SCREENSHOT_DIR) + "/report-typed-through-ibus.png");
  std::printf("%s\n", ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
  return ok ? 0 : 1;
}
