/*
 * Wires one host process together: the constructor builds the shared services so that later ones
 * can take earlier ones, and gathers in context_ what the input controllers need. One branch
 * decides who answers about updates, an Updater or the fixed replies of PackagedUpdates, and
 * context_ and updaterState_ then point at that same object. stopped_ is never reset, so after
 * stop() a call to start() does nothing.
 */
#include "hosts/common/app.h"

#include <chrono>

#include "app/input/user_words.h"
#include "app/settings.h"
#include "platform/log_scrub.h"
#include "engine/langid/engine.h"

namespace sorim::host {
namespace {

// Where the package manager installs and updates the program: the updater never runs, the About
// window says so instead of offering a check, and the menu still shows the running version.
class PackagedUpdates : public UpdaterState, public UpdateHooks {
 public:
  explicit PackagedUpdates(UpdateBundleInfo info) : info_(std::move(info)) {}
  // No check ever runs here, so key times are dropped and there is no last check or fresh update
  // to report.
  void setLastKeyAt(double) override {}
  std::optional<std::string> takeJustUpdated() override { return std::nullopt; }
  std::string currentVersion() const override { return info_.currentVersion; }
  int64_t currentBuild() const override { return info_.currentBuild; }
  std::string statusText() const override { return std::string(kStatus); }
  bool checking() const override { return false; }
  std::optional<platform::Date> lastChecked() const override { return std::nullopt; }
  bool isEnabled() const override { return false; }
  std::string channel() const override { return "패키지"; }
  std::optional<std::string> releaseNotes() const override { return info_.releaseNotes; }
  void check(bool) override {}

  static constexpr std::string_view kStatus =
      "자동 업데이트 꺼짐: 이 입력기는 패키지 관리자가 설치하고 업데이트합니다";

 private:
  UpdateBundleInfo info_;
};

}  // namespace

// Members are initialized in the order app.h declares them, whatever order is written here.
// spellChecker_ needs keys_, http_, pool_ and local_, so moving a member in the header could make
// it read before it exists.
App::App(platform::MainQueue& main, platform::SystemLog& log, const platform::Bundle& bundle,
         ModeHUDView& hudView, Options options)
    : main_(main),
      log_(log),
      bundle_(bundle),
      defaults_(options.defaultsFile.value_or(platform::FileDefaultsStore::defaultPath()), log,
                1.0, Settings::guardedWhenUnreadable()),
      http_(options.http ? options.http : std::make_shared<platform::CurlHttpClient>()),
      keychain_(options.keychain ? options.keychain
                                 : std::make_shared<platform::SecretServiceKeychain>()),
      keys_(std::make_shared<APIKeys>(keychain_)),
      pool_(std::make_unique<platform::ThreadPool>(2)),
      localHttp_(std::make_shared<platform::CurlHttpClient>(
          platform::CurlHttpClient::Schemes::httpAndHttps)),
      local_(LocalCorrector::create(localHttp_,
                                    [this] {
                                      // Settings are read afresh at each call, so a changed server
                                      // address or model counts without rebuilding local_.
                                      const Settings settings(defaults_);
                                      return LocalServerChoice{settings.spellLocalUrl(),
                                                               settings.spellLocalModel()};
                                    })),
      spellChecker_(std::make_shared<SpellChecker>(
          keys_, http_, *pool_, options.cloudEndpoints.value_or(CloudEndpoints{}), local_)),
      keyCheck_(std::make_unique<CloudCorrector>(keys_, http_)),
      hud_(main, hudView),
      context_{main,
               defaults_,
               log,
               options.classifier != nullptr ? *options.classifier : Engine::classifier(),
               spellChecker_,
               keys_,
               hud_,
               UserWords::filePath()} {
  reporter_ = std::make_unique<ErrorReporter>(ErrorReporter::Dependencies{
      defaults_, http_, main_, log_, bundle_});
  UpdateBundleInfo info = options.updateInfo.value_or(UpdateBundleInfo::read(bundle_));
  if (options.selfUpdate) {
    Updater::Environment environment{
        main_, *pool_, *http_, defaults_, log_, notifications_, bundle_.directory(), info};
    if (options.updateIdentity) environment.identity = *options.updateIdentity;
    updater_ = std::make_unique<Updater>(std::move(environment));
    context_.updates = updater_.get();
    updaterState_ = updater_.get();
  } else {
    // Both pointers are taken before ownership moves into packaged_; moving the unique_ptr leaves
    // the object in place, so they stay valid.
    auto packaged = std::make_unique<PackagedUpdates>(std::move(info));
    context_.updates = packaged.get();
    updaterState_ = packaged.get();
    packaged_ = std::move(packaged);
  }
  context_.errors = reporter_.get();
  context_.workspace = &workspace_;
  hanja_ = HanjaTables::fromFolder(
      main_, *pool_, options.hanjaFolder.value_or(LibhangulHanjaDictionary::defaultFolder()));
  context_.hanja = hanja_.get();
}

// Threads must be joined before members go: local_, spellChecker_ and hanja_ are declared after
// pool_ and so destroyed before it.
App::~App() {
  stop();
  context_.windows = nullptr;
}

void App::start() {
  if (updater_ && !stopped_) updater_->start();
}

void App::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Timers first: nothing new starts on the main queue's account.
  if (updater_) updater_->stop();
  // Then the network: transfers in flight end now, later ones are refused.
  http_->cancelAll();
  // The local server has its own client, which the call above does not reach; a transfer left
  // running could hold up pool_->stop().
  localHttp_->cancelAll();
  // Then the pool: queued work is dropped, running work (now failing fast) is waited for.
  pool_->stop();
}

KeyChecker App::keyChecker() {
  // The returned function keeps a bare pointer to keyCheck_, so it must not be called once the app
  // is destroyed.
  return [check = keyCheck_.get(), &log = log_](CloudProvider provider, const std::string& key,
                                                const std::string& model, double timeout) {
    APIKeyCheck result = check->check(provider, key, model, timeout);
    if (!result.note.empty())
      log.write("Sorim 맞춤법: 키 확인: " + platform::scrubbed(result.note, {key}));
    return result;
  };
}

}  // namespace sorim::host
