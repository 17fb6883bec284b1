// The sorim executable of the IBus front end. Without a job it loads the models, connects to IBus
// as the input-method server and runs the main loop (IBus starts it as `sorim --ibus` when the
// user selects the engine). `--register` registers and enables the input method for the current
// user; `--about`, `--ai-settings` and `--report` open that one window (the Fcitx5 front end opens
// its windows this way); `--dictionary` opens the user dictionary file.
#include <glib.h>
#include <ibus.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/input/user_words.h"
#include "engine/langid/engine.h"
#include "hosts/common/app.h"
#include "hosts/common/command_line.h"
#include "hosts/common/window_launcher.h"
#include "hosts/ibus/aux_text_hud_view.h"
#include "hosts/ibus/registration.h"
#include "hosts/ibus/sorim_engine.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/system_log.h"
#include "platform/workspace.h"
#include "ui/qt_front.h"

namespace {

using namespace sorim;

std::filesystem::path executablePath(const char* argv0) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return path;
  return std::filesystem::absolute(argv0, error);
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<AppWindows> createWindows(host::App& app, WorkInFlight* work = nullptr) {
  auto spellChecker = app.spellChecker();
  return ui::createAppWindows(
      {app.defaults(), app.keys(), app.keychain(), app.keyChecker(), app.main(), app.pool(),
       app.notifications(), app.reportSender(), app.updaterState(),
       [spellChecker](SpellEngine engine) { return spellChecker->resolve(engine); },
       app.local(), wallSeconds, work});
}

// Opens the user dictionary file (made empty first when there is none yet).
int openDictionary(platform::SystemLog& log) {
  const auto file = UserWords::filePath();
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !UserWords::save(UserLexicon(), file)) {
    log.write("Sorim: 사용자 사전 파일을 만들지 못했습니다: " + file.string());
    return 1;
  }
  platform::DesktopWorkspace workspace;
  return workspace.open(file) ? 0 : 1;
}

// One window in this process until the user closes it and what it started is done (a report on
// its way, the notice of how it went).
int runWindow(host::CommandLine::Job job, bool selfUpdate, int& argc, char** argv,
              platform::SystemLog& log, const platform::Bundle& bundle) {
  WorkInFlight work;  // outlives the application, which watches it
  std::unique_ptr<ui::QtApplication> qt = ui::QtApplication::create(argc, argv);
  if (!qt) {
    std::cerr << "sorim: 창을 열 화면이 없습니다\n";
    return 1;
  }
  qt->quitWhenWindowsAndWorkAreDone(work);
  platform::GLibMainQueue main;
  std::unique_ptr<ModeHUDView> hudView = ui::createModeHUDView();
  host::App::Options options;
  options.selfUpdate = selfUpdate;
  host::App app(main, log, bundle, *hudView, std::move(options));
  // A window process has no focus-in that asks the keychain in the background: what its window
  // shows about the keys is asked here (a window may wait for the keychain; keys never do).
  for (const CloudProvider provider : kAllCloudProviders) (void)app.keys()->isConfigured(provider);
  std::unique_ptr<AppWindows> windows = createWindows(app, &work);
  switch (job) {
    case host::CommandLine::Job::about:
      windows->showAbout();
      break;
    case host::CommandLine::Job::aiSettings:
      windows->showAISettings();
      break;
    default:
      windows->runProblemReport();
      break;
  }
  const int status = qt->exec();
  app.stop();
  windows.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  const auto parsed = host::parseCommandLine(argc, argv);
  if (const auto* message = std::get_if<std::string>(&parsed)) {
    std::cerr << "sorim: " << *message << '\n';
    return 2;
  }
  const host::CommandLine line = std::get<host::CommandLine>(parsed);
  if (line.help) {
    std::cout << host::commandLineHelp();
    return 0;
  }
  const platform::Bundle bundle = platform::Bundle::main();
  const std::filesystem::path executable = executablePath(argv[0]);
  using Job = host::CommandLine::Job;

  if (line.job == Job::registerOnly) {
    return ibus::runRegistration(bundle, executable, ibus::RegistrationPlaces::forCurrentUser(),
                                 std::cout);
  }
  platform::Syslog log;
  if (line.job == Job::dictionary) return openDictionary(log);

  // The models are built before any window or connection exists, so no key ever waits for them.
  // What the lists held (or why the compiled model was not used) goes to the system log.
  Engine::setMessageSink([&log](std::string_view message) { log.write(message); });
  if (const LoadReport& report = Engine::loadReport(); !report.ok()) {
    log.write("Sorim: " + report.describe());
  }
  if (line.job != Job::serve) return runWindow(line.job, line.selfUpdate, argc, argv, log, bundle);

  const std::string connection = ibus::connectionName(bundle);
  // The indicator's kind follows the session. On X11 it is a window of ours near the caret, and
  // Qt (on the GLib main context, which carries the IBus connection and the main queue) draws
  // the windows in this process. In a Wayland session a window of ours would be placed as an
  // ordinary one and take the focus: the indicator is IBus's auxiliary text, which the panel
  // (GNOME Shell: at the caret) draws, and each window is a process of its own, so no toolkit
  // runs here and none that fails to open can take the input method down.
  const ui::DisplaySession session = ui::DisplaySession::probe();
  std::unique_ptr<ui::QtApplication> qt =
      session.indicatorAsWindow() ? ui::QtApplication::create(argc, argv, session) : nullptr;
  platform::GLibMainQueue main;
  ibus::AuxTextHUDView auxTextView;
  std::unique_ptr<ModeHUDView> windowView = qt ? ui::createModeHUDView() : nullptr;
  host::App::Options options;
  options.selfUpdate = line.selfUpdate;
  host::App app(main, log, bundle,
                windowView ? *windowView : static_cast<ModeHUDView&>(auxTextView),
                std::move(options));
  std::unique_ptr<AppWindows> windows;
  if (qt) {
    windows = createWindows(app);
  } else if (!session.qtPlatform().empty()) {
    std::vector<std::string> extra;
    if (!line.selfUpdate) extra.emplace_back("--without-updater");
    windows = std::make_unique<host::WindowLauncher>(executable, std::move(extra), log);
  }
  app.setWindows(windows.get());
  ibus::EngineHost engineHost{app.context(),
                              qt ? ibus::IBusInputClient::ScreenHeight(ui::desktopHeight)
                                 : ibus::IBusInputClient::ScreenHeight()};

  ibus_init();
  IBusBus* bus = ibus_bus_new();
  if (!ibus_bus_is_connected(bus)) {
    std::cerr << "sorim: no IBus daemon to connect to\n";
    log.write("Sorim: IBus에 연결하지 못했습니다");
    g_object_unref(bus);
    return 1;
  }
  std::function<void()> quit = [&] {
    if (qt) {
      qt->quit();
    } else {
      main.quit();
    }
  };
  g_signal_connect(bus, "disconnected", G_CALLBACK(+[](IBusBus*, gpointer stop) {
                     (*static_cast<std::function<void()>*>(stop))();
                   }),
                   &quit);

  IBusFactory* factory = ibus_factory_new(ibus_bus_get_connection(bus));
  ibus::addEngineToFactory(factory, ibus::kEngineName, engineHost);
  ibus::watchPreeditModeClients(ibus_bus_get_connection(bus));
  if (line.ibus) {
    // Started by the daemon for the component it read from its component folders.
    ibus_bus_request_name(bus, connection.c_str(), 0);
  } else {
    // Started by hand: the component lives as long as this process.
    const std::string xml = ibus::componentXml(
        connection, executable, bundle.string("CFBundleShortVersionString").value_or("0"));
    IBusComponent* component = nullptr;
    if (XMLNode* node = ibus_xml_parse_buffer(xml.c_str())) {
      component = ibus_component_new_from_xml_node(node);
      ibus_xml_free(node);
    }
    if (component != nullptr) ibus_bus_register_component(bus, component);
  }

  app.start();

  const auto readyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  std::cerr << "sorim: ready in " << readyMs << " ms (models loaded, connected as " << connection
            << ")\n";

  if (qt) {
    qt->exec();
  } else {
    main.run();
  }

  // The stop order: the app's timers, network and pool first; then the engines (and with them
  // the controllers); then the windows; the app itself last.
  app.stop();
  g_object_unref(factory);
  g_object_unref(bus);
  app.setWindows(nullptr);
  windows.reset();
  return 0;
}
