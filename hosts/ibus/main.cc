// The sorim executable: the input method's only process. `sorim --register` (the argument may
// stand anywhere) registers and enables the input method for the current user and exits.
// Otherwise the process loads the models, connects to IBus as the input-method server and runs
// the main loop; IBus starts it as `sorim --ibus` when the user selects the engine.
#include <glib.h>
#include <ibus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/report/error_reporter.h"
#include "app/settings.h"
#include "app/update/updater.h"
#include "app/windows/about_model.h"
#include "app/input/app_windows.h"
#include "app/windows/report_prompt.h"
#include "spell/cloud_corrector.h"
#include "spell/local_corrector.h"
#include "ui/qt_front.h"
#include "app/input/input_controller.h"
#include "app/input/mode_hud.h"
#include "app/input/user_words.h"
#include "engine/langid/engine.h"
#include "hosts/ibus/aux_text_hud_view.h"
#include "hosts/ibus/registration.h"
#include "hosts/ibus/sorim_engine.h"
#include "platform/bundle.h"
#include "platform/defaults_store.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "platform/system_log.h"
#include "platform/workspace.h"
#include "spell/api_key_store.h"
#include "spell/spell_checker.h"

namespace {

bool hasArgument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], wanted) == 0) return true;
  }
  return false;
}

std::filesystem::path executablePath(const char* argv0) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return path;
  return std::filesystem::absolute(argv0, error);
}

// The About window's view of the updater.
class UpdaterStateOf : public sorim::UpdaterState {
 public:
  explicit UpdaterStateOf(sorim::Updater& updater) : updater_(updater) {}
  std::string statusText() override { return updater_.statusText(); }
  bool checking() override { return updater_.checking(); }
  std::optional<sorim::platform::Date> lastChecked() override { return updater_.lastChecked(); }
  bool isEnabled() override { return updater_.isEnabled(); }
  std::string channel() override { return updater_.channel(); }
  std::string currentVersion() override { return updater_.currentVersion(); }
  int64_t currentBuild() override { return updater_.currentBuild(); }
  std::optional<std::string> releaseNotes() override { return updater_.releaseNotes(); }
  void check(bool manual) override { updater_.check(manual); }

 private:
  sorim::Updater& updater_;
};

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  using namespace sorim;
  const platform::Bundle bundle = platform::Bundle::main();
  const std::filesystem::path executable = executablePath(argv[0]);

  if (hasArgument(argc, argv, "--register")) {
    return ibus::runRegistration(bundle, executable, ibus::RegistrationPlaces::forCurrentUser(),
                                 std::cout);
  }

  const std::string connection = ibus::connectionName(bundle);
  platform::Syslog log;
  // The models are built before the connection exists, so no key ever waits for them. What the
  // lists held (or why the compiled model was not used) goes to the system log.
  Engine::setMessageSink([&log](std::string_view message) { log.write(message); });
  const IntentClassifier& classifier = Engine::classifier();
  if (const LoadReport& report = Engine::loadReport(); !report.ok()) {
    log.write("Sorim: " + report.describe());
  }

  // Windows when a display is reachable; Qt then runs the GLib main context, which carries the
  // IBus connection and the main queue.
  std::unique_ptr<ui::QtApplication> qt = ui::QtApplication::create(argc, argv);
  platform::GLibMainQueue main;
  platform::FileDefaultsStore defaults(platform::FileDefaultsStore::defaultPath(), log);
  platform::ThreadPool pool(2);
  auto http = std::make_shared<platform::CurlHttpClient>();
  auto keychain = std::make_shared<platform::SecretServiceKeychain>();
  auto keys = std::make_shared<APIKeys>(keychain);
  // The local model server: plain http to this machine only (the client and the corrector both
  // refuse anything else), never through a proxy.
  auto local = LocalCorrector::create(
      std::make_shared<platform::CurlHttpClient>(platform::CurlHttpClient::Schemes::httpAndHttps),
      [&defaults] {
        const Settings settings(defaults);
        return LocalServerChoice{settings.spellLocalUrl(), settings.spellLocalModel()};
      });
  auto spellChecker =
      std::make_shared<SpellChecker>(keys, http, pool, CloudEndpoints{}, local);
  ErrorReporter reporter({defaults, http, main, log, bundle});
  platform::NotificationCenter notifications;
  Updater updater({main, pool, *http, defaults, log, notifications, bundle.directory(),
                   UpdateBundleInfo::read(bundle)});
  ibus::AuxTextHUDView auxTextView;
  std::unique_ptr<ModeHUDView> windowView = qt ? ui::createModeHUDView() : nullptr;
  ModeHUD hud(main, windowView ? *windowView : static_cast<ModeHUDView&>(auxTextView));
  platform::DesktopWorkspace workspace;
  ControllerContext context{main, defaults, log, classifier, spellChecker, keys, hud,
                            UserWords::filePath()};
  context.errors = &reporter;
  context.updates = &updater;
  context.workspace = &workspace;
  UpdaterStateOf updaterState(updater);
  ReportSenderFor<ErrorReporter> reportSender(reporter);
  const CloudCorrector keyChecker(keys, http);
  std::unique_ptr<AppWindows> windows;
  if (qt) {
    windows = ui::createAppWindows(
        {defaults, keys, keychain,
         [&keyChecker, &log](CloudProvider provider, const std::string& key,
                             const std::string& model, double timeout) {
           APIKeyCheck result = keyChecker.check(provider, key, model, timeout);
           if (!result.note.empty()) log.write("Sorim 맞춤법: 키 확인: " + result.note);
           return result;
         },
         main, pool, notifications, reportSender, updaterState,
         [spellChecker](SpellEngine engine) { return spellChecker->resolve(engine); },
         local, wallSeconds});
  }
  context.windows = windows.get();
  ibus::EngineHost host{context, qt ? ibus::IBusInputClient::ScreenHeight(ui::primaryScreenHeight)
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
  ibus::addEngineToFactory(factory, ibus::kEngineName, host);
  if (hasArgument(argc, argv, "--ibus")) {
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

  updater.start();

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

  g_object_unref(factory);
  g_object_unref(bus);
  return 0;
}
