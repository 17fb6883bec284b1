#include "hosts/fcitx5/sorim_engine.h"

#include <dlfcn.h>
#include <fcitx-utils/log.h>
#include <fcitx/inputcontext.h>
#include <fcitx/inputpanel.h>
#include <fcitx/statusarea.h>
#include <fcitx/userinterfacemanager.h>

#include <cstdlib>

#include "app/settings.h"
#include "engine/langid/engine.h"
#include "hosts/fcitx5/key_translation.h"

#ifndef SORIM_FCITX5_BUNDLE_FROM_ADDON
#define SORIM_FCITX5_BUNDLE_FROM_ADDON "../../sorim"
#endif

namespace sorim::fcitx5 {
namespace {

// Runs on the loading thread: the problems are handed back for the log.
IntentClassifier loadModels(const std::filesystem::path& resources,
                            std::vector<std::string>& problems) {
  std::string problem;
  LoadReport report;
  IntentClassifier classifier = Engine::openClassifier(resources, problem, &report);
  if (!problem.empty()) problems.push_back("Sorim: " + problem);
  if (!report.ok()) problems.push_back("Sorim: " + report.describe());
  return classifier;
}

}  // namespace

void FcitxLog::write(std::string_view message) {
  syslog_.write(message);
  FCITX_ERROR() << message;
}

ContextState::ContextState(fcitx::InputContext& ic, ControllerContext& context,
                           FcitxInputClient::Later later, FcitxInputClient::After after)
    : client(std::make_shared<FcitxInputClient>(&ic, std::move(later), std::move(after))),
      controller(SorimInputController::create(context)) {
  // A click on an entry of the Hanja list chooses it, as its number key would.
  client->setCandidateChosen([weak = std::weak_ptr<SorimInputController>(controller)](size_t index) {
    if (auto self = weak.lock()) self->hanja().clicked(index);
  });
}

ContextState::~ContextState() { client->detach(); }

std::filesystem::path SorimEngine::bundleDirectory() {
  if (const char* set = std::getenv("SORIM_BUNDLE_DIR"); set != nullptr && *set != '\0') return set;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&SorimEngine::bundleDirectory), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  return (std::filesystem::path(info.dli_fname).parent_path() / SORIM_FCITX5_BUNDLE_FROM_ADDON)
      .lexically_normal();
}

SorimEngine::SorimEngine(fcitx::Instance* instance)
    : instance_(instance),
      bundle_(platform::Bundle::load(bundleDirectory())),
      main_(instance->eventLoop()),
      factory_([this](fcitx::InputContext& ic) {
        auto* state = new ContextState(
            ic, app_->context(),
            [this](std::function<void()> work) { main_.async(std::move(work)); },
            [this](double seconds, std::function<void()> work) {
              main_.asyncAfter(seconds, std::move(work));
            });
        // Keys kept while a replacement waited for the document go on after its commit.
        state->client->setOnSettled([this] { main_.async([this] { replayKeptKeys(); }); });
        // The menu shows on the focused context only; another one's is shown at its activation.
        state->controller->setMenuChangedHandler([this, reference = ic.watch()] {
          if (fcitx::InputContext* target = reference.get(); target && target == menuOn_.get()) {
            showMenu(target);
          }
        });
        return state;
      }) {
  // While right Alt alone is sorim's toggle (the menu's "모드 전환 키"), the toggle keys reach the
  // controller before Fcitx5's own trigger keys (the Hangul key is one of them by default) can
  // switch the input method away: the Hangul key toggles sorim's language. With another toggle
  // key chosen they are Fcitx5's again, and the Hangul key switches to the keyboard as with
  // Fcitx5's own Hangul engine.
  watchers_.emplace_back(instance_->watchEvent(
      fcitx::EventType::InputContextKeyEvent, fcitx::EventWatcherPhase::PreInputMethod,
      [this](fcitx::Event& event) {
        auto& keyEvent = static_cast<fcitx::KeyEvent&>(event);
        fcitx::InputContext* ic = keyEvent.inputContext();
        if (!isToggleKey(keyEvent.rawKey()) || !isOurs(ic)) return;
        if (mustWait(ic)) {
          keepUntilStarted(ic, keyEvent.rawKey(), keyEvent.isRelease());
          keyEvent.filterAndAccept();
          return;
        }
        if (Settings(app_->defaults()).toggleKey() != ToggleKey::rightCommand) return;
        handleKey(ic, keyEvent.rawKey(), keyEvent.isRelease());
        keyEvent.filterAndAccept();
      }));
  // The document a client reports may be the answer a replacement waits for.
  watchers_.emplace_back(instance_->watchEvent(
      fcitx::EventType::InputContextSurroundingTextUpdated,
      fcitx::EventWatcherPhase::PostInputMethod,
      [this](fcitx::Event& event) {
        fcitx::InputContext* ic = static_cast<fcitx::InputContextEvent&>(event).inputContext();
        if (ContextState* state = stateOf(ic)) state->client->documentReported();
      }));
}

SorimEngine::~SorimEngine() {
  // A load in progress ends first (its answer never runs: the main queue goes with the engine);
  // the app's timers, network and pool stop next; then the menu and the controllers go.
  if (loader_.joinable()) loader_.join();
  if (app_) app_->stop();
  removeMenu();
  watchers_.clear();
}

void SorimEngine::startLoading() {
  if (app_ || loader_.joinable()) return;
  loader_ = std::thread([this, resources = bundle_.resourcesDirectory()] {
    auto classifier = std::make_unique<IntentClassifier>(loadModels(resources, loadProblems_));
    main_.async([this, loaded = std::shared_ptr<IntentClassifier>(classifier.release())]() mutable {
      classifier_.reset(new IntentClassifier(std::move(*loaded)));
      finishLoading();
    });
  });
}

void SorimEngine::finishLoading() {
  loader_.join();
  for (const std::string& problem : loadProblems_) log_.write(problem);
  host::App::Options options;
  options.selfUpdate = false;
  options.classifier = classifier_.get();
  app_ = std::make_unique<host::App>(main_, log_, bundle_, hudView_, std::move(options));
  windows_ = std::make_unique<host::WindowLauncher>(
      bundle_.directory() / "sorim", std::vector<std::string>{"--without-updater"}, log_);
  app_->setWindows(windows_.get());
  instance_->inputContextManager().registerProperty("sorimState", &factory_);
  // The focused context that waited is activated as it would have been, then gets its keys.
  if (fcitx::InputContext* ic = instance_->mostRecentInputContext();
      ic != nullptr && ic->hasFocus() && isOurs(ic)) {
    if (ContextState* state = stateOf(ic)) {
      state->controller->activateServer(state->client);
      showMenu(ic);
    }
  }
  replayKeptKeys();
}

void SorimEngine::replayKeptKeys() {
  std::vector<KeptKey> kept;
  kept.swap(keptKeys_);
  for (auto k = kept.begin(); k != kept.end(); ++k) {
    fcitx::InputContext* ic = k->on.get();
    if (ic == nullptr) continue;
    if (mustWait(ic)) {
      keptKeys_.insert(keptKeys_.begin(), k, kept.end());
      return;
    }
    // A key the controller does not take goes on to the program, as it would have at once.
    if (!handleKey(ic, k->key, k->release)) ic->forwardKey(k->key, k->release);
  }
}

bool SorimEngine::mustWait(fcitx::InputContext* ic) {
  if (!app_) return true;
  const ContextState* state = stateOf(ic);
  return state != nullptr && state->client->awaitingDocument();
}

void SorimEngine::keepUntilStarted(fcitx::InputContext* ic, const fcitx::Key& key, bool release) {
  keptKeys_.push_back({ic->watch(), key, release});
  startLoading();
}

bool SorimEngine::isOurs(fcitx::InputContext* ic) const {
  const fcitx::InputMethodEntry* entry = ic != nullptr ? instance_->inputMethodEntry(ic) : nullptr;
  return entry != nullptr && entry->addon() == "sorim";
}

ContextState* SorimEngine::stateOf(fcitx::InputContext* ic) {
  return ic != nullptr && app_ ? ic->propertyFor(&factory_) : nullptr;
}

bool SorimEngine::handleKey(fcitx::InputContext* ic, const fcitx::Key& key, bool release) {
  ContextState* state = stateOf(ic);
  if (state == nullptr) return false;
  const auto event = translateKey(key, release);
  if (!event) return false;
  state->client->setHandlingKey(true);
  const bool consumed = state->controller->handle(*event, state->client);
  state->client->setHandlingKey(false);
  // The toggle key may have changed the mode the menu shows.
  if (isToggleKey(key) && release) showMenu(ic);
  return consumed;
}

void SorimEngine::keyEvent(const fcitx::InputMethodEntry&, fcitx::KeyEvent& event) {
  if (mustWait(event.inputContext())) {
    keepUntilStarted(event.inputContext(), event.rawKey(), event.isRelease());
    event.filterAndAccept();
    return;
  }
  if (handleKey(event.inputContext(), event.rawKey(), event.isRelease())) event.filterAndAccept();
}

void SorimEngine::activate(const fcitx::InputMethodEntry&, fcitx::InputContextEvent& event) {
  fcitx::InputContext* ic = event.inputContext();
  startLoading();
  ContextState* state = stateOf(ic);
  if (state == nullptr) return;
  state->controller->activateServer(state->client);
  showMenu(ic);
}

void SorimEngine::endComposition(fcitx::InputContext* ic, bool frameworkCommits) {
  ContextState* state = stateOf(ic);
  if (state == nullptr) return;
  state->client->setHandingOver(frameworkCommits);
  state->controller->commitComposition(state->client);
  state->client->setHandingOver(false);
}

void SorimEngine::deactivate(const fcitx::InputMethodEntry&, fcitx::InputContextEvent& event) {
  fcitx::InputContext* ic = event.inputContext();
  // At a focus change the preedit the client shows may reach the document without us (the
  // client's behaviour says); every other deactivation (switching the input method) is ours to
  // commit.
  const bool frameworkCommits = event.type() == fcitx::EventType::InputContextFocusOut &&
                                FcitxInputClient::behaviourOf(ic).atFocusOut == Committer::client;
  if (ContextState* state = stateOf(ic)) state->client->abandonCheck();
  endComposition(ic, frameworkCommits);
  if (menuOn_.get() == ic) removeMenu();
}

void SorimEngine::reset(const fcitx::InputMethodEntry&, fcitx::InputContextEvent& event) {
  // A reset (the client moved the caret, clicked elsewhere, the program reset it) keeps what was
  // typed, once: some clients have committed it themselves before they ask (their behaviour).
  fcitx::InputContext* ic = event.inputContext();
  if (ic == nullptr) return;
  endComposition(ic, FcitxInputClient::behaviourOf(ic).atReset == Committer::client);
}

void SorimEngine::invokeActionImpl(const fcitx::InputMethodEntry&,
                                   fcitx::InvokeActionEvent& event) {
  // Fcitx5's own answer commits the preedit and then resets, which would commit it again here.
  endComposition(event.inputContext(), false);
  event.filter();
}

std::optional<ModeView> SorimEngine::modeOf(fcitx::InputContext& ic) {
  ContextState* state = stateOf(&ic);
  if (state == nullptr) return std::nullopt;
  return fcitx5::modeOf(state->controller->menu());
}

std::string SorimEngine::subMode(const fcitx::InputMethodEntry&, fcitx::InputContext& ic) {
  const auto mode = modeOf(ic);
  return mode ? mode->name : "";
}

std::string SorimEngine::subModeIconImpl(const fcitx::InputMethodEntry&,
                                         fcitx::InputContext& ic) {
  const auto mode = modeOf(ic);
  return mode ? mode->icon : "";
}

std::string SorimEngine::subModeLabelImpl(const fcitx::InputMethodEntry&,
                                          fcitx::InputContext& ic) {
  const auto mode = modeOf(ic);
  return mode ? mode->label : "";
}

void SorimEngine::showMenu(fcitx::InputContext* ic) {
  ContextState* state = stateOf(ic);
  if (state == nullptr) return;
  removeMenu();
  menu_ = std::make_unique<StatusMenu>(
      instance_->userInterfaceManager(), state->controller->menu(),
      [this](fcitx::InputContext* on, int tag) { menuActivated(on, tag); });
  for (fcitx::Action* action : menu_->topLevel())
    ic->statusArea().addAction(fcitx::StatusGroup::InputMethod, action);
  menuOn_ = ic->watch();
  ic->updateUserInterface(fcitx::UserInterfaceComponent::StatusArea);
}

void SorimEngine::removeMenu() {
  if (fcitx::InputContext* ic = menuOn_.get(); ic != nullptr && menu_) {
    for (fcitx::Action* action : menu_->topLevel()) ic->statusArea().removeAction(action);
    ic->updateUserInterface(fcitx::UserInterfaceComponent::StatusArea);
  }
  menuOn_.unwatch();
  menu_.reset();
}

void SorimEngine::menuActivated(fcitx::InputContext* ic, int tag) {
  // Panels may name another context than the focused one; the menu belongs to the one it is on.
  fcitx::InputContext* on = menuOn_.get();
  if (on == nullptr) on = ic;
  ContextState* state = stateOf(on);
  if (state == nullptr) return;
  state->controller->menuAction(tag);
  // The action runs inside the activated action's own call: the menu is rebuilt after it.
  main_.async([this, reference = on->watch()] {
    if (fcitx::InputContext* target = reference.get()) showMenu(target);
  });
}

}  // namespace sorim::fcitx5

// The entry the addon's loader looks up (sorim_addon.cc).
extern "C" __attribute__((visibility("default"))) fcitx::InputMethodEngineV3* sorimCreateEngine(
    fcitx::Instance* instance) {
  return new sorim::fcitx5::SorimEngine(instance);
}
