// The composition root of an input-method process: everything one host process shares (defaults,
// keys, HTTP, the thread pool, the spelling checker, the error reporter, the self-updater, the
// mode indicator) built once, in one object, with one stop order. A host adds its framework
// connection, the view of the indicator and, where it has a toolkit, its windows.
//
// Stopping runs in this order: the updater's timers, then every network transfer in flight (it
// ends at once with an error) and the background work not yet started, then the pool's threads
// are joined; only then is anything destroyed. Background work therefore never outlives what it
// uses, and a download in flight never keeps the process alive.
//
// Example:
//   platform::GLibMainQueue main;
//   host::App app(main, log, bundle, hudView, {});
//   ... app.context() for each controller ...
//   app.start(); main.run(); app.stop();
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/input/app_windows.h"
#include "app/input/hanja_dictionary.h"
#include "app/input/input_controller.h"
#include "app/input/mode_hud.h"
#include "app/report/error_reporter.h"
#include "app/update/updater.h"
#include "app/windows/about_model.h"
#include "app/windows/api_key_prompt.h"
#include "app/windows/report_prompt.h"
#include "platform/bundle.h"
#include "platform/defaults_store.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "platform/system_log.h"
#include "platform/workspace.h"
#include "spell/api_key_store.h"
#include "spell/cloud_corrector.h"
#include "spell/local_corrector.h"
#include "spell/spell_checker.h"

namespace sorim::host {

class App {
 public:
  struct Options {
    // Off where a package manager installs the program (the Fcitx5 addon): no timer, no check,
    // and the About window says who updates it.
    bool selfUpdate = true;
    // The models; the process-wide Engine::classifier() when null. Must outlive the app.
    const IntentClassifier* classifier = nullptr;
    // Tests: another HTTP client (one that may reach loopback), other update facts, other cloud
    // addresses, another defaults file and keychain.
    std::shared_ptr<platform::CurlHttpClient> http;
    std::optional<UpdateBundleInfo> updateInfo;
    std::optional<SigningIdentity> updateIdentity;
    std::optional<CloudEndpoints> cloudEndpoints;
    std::optional<std::filesystem::path> defaultsFile;
    std::shared_ptr<platform::Keychain> keychain;
    // The folder of libhangul's Hanja tables; Debian's when not given.
    std::optional<std::filesystem::path> hanjaFolder;
  };

  // The queue, the log and the view must outlive the app.
  App(platform::MainQueue& main, platform::SystemLog& log, const platform::Bundle& bundle,
      ModeHUDView& hudView, Options options);
  // stop(), then everything in reverse order of building.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the updater's timers (when it updates itself).
  void start();
  // The stop order above. Idempotent; call it before destroying what the controllers live in.
  void stop();

  // What every controller of the process shares.
  ControllerContext& context() { return context_; }
  // The windows the menu opens; null for none. The windows must outlive the app's controllers.
  void setWindows(AppWindows* windows) { context_.windows = windows; }

  // For a host's windows.
  platform::MainQueue& main() { return main_; }
  platform::DefaultsStore& defaults() { return defaults_; }
  platform::ThreadPool& pool() { return *pool_; }
  platform::NotificationCenter& notifications() { return notifications_; }
  std::shared_ptr<APIKeys> keys() const { return keys_; }
  std::shared_ptr<platform::Keychain> keychain() const { return keychain_; }
  std::shared_ptr<SpellChecker> spellChecker() const { return spellChecker_; }
  std::shared_ptr<LocalCorrector> local() const { return local_; }
  ReportSender& reportSender() { return *reporter_; }
  UpdaterState& updaterState() { return *updaterState_; }
  Updater* updater() { return updater_.get(); }
  ErrorReporter& reporter() { return *reporter_; }
  KeyChecker keyChecker();

 private:
  platform::MainQueue& main_;
  platform::SystemLog& log_;
  const platform::Bundle bundle_;
  platform::FileDefaultsStore defaults_;
  platform::NotificationCenter notifications_;
  platform::DesktopWorkspace workspace_;
  std::shared_ptr<platform::CurlHttpClient> http_;
  std::shared_ptr<platform::Keychain> keychain_;
  std::shared_ptr<APIKeys> keys_;
  std::unique_ptr<platform::ThreadPool> pool_;
  // The local model server: plain http to this machine only (the client and the corrector both
  // refuse anything else), never through a proxy.
  std::shared_ptr<platform::CurlHttpClient> localHttp_;
  std::shared_ptr<LocalCorrector> local_;
  std::shared_ptr<SpellChecker> spellChecker_;
  std::unique_ptr<CloudCorrector> keyCheck_;
  std::unique_ptr<ErrorReporter> reporter_;
  std::unique_ptr<Updater> updater_;
  // Where the package manager updates the program, instead of the updater.
  std::unique_ptr<UpdaterState> packaged_;
  // The updater or packaged_.
  UpdaterState* updaterState_ = nullptr;
  ModeHUD hud_;
  // Loaded at the first Hanja key, on the pool.
  std::unique_ptr<HanjaTables> hanja_;
  ControllerContext context_;
  bool stopped_ = false;
};

}  // namespace sorim::host
