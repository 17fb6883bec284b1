/*
 * Holds what the AI settings window shows and carries out its actions. Choices go to the settings
 * store at once, and observers are notified after the change so that views read the new state. Two
 * kinds of work run in the background, key tests and probes of the local server; both come back
 * through the main queue and hold the model weakly, so a closed window simply drops the answer.
 * The titles, hints and picker rows are computed from the stored settings and the last probe
 * whenever a view asks.
 */
#include "app/windows/ai_settings_model.h"

#include <cctype>
#include <utility>

#include "app/settings.h"

namespace sorim {
namespace {

// One key per provider. It has to be the key Settings::setSpellModel writes, or the constructor
// would not find the stored choices.
std::string modelKey(CloudProvider provider) {
  return std::string(Settings::kSpellModelPrefix) + std::string(rawValue(provider));
}

}  // namespace

AISettingsModel::AISettingsModel(Dependencies dependencies) : d_(std::move(dependencies)) {
  engine_ = Settings(d_.defaults).spellEngine();
  // Keeps the raw stored ids and leaves a provider without one out of the map; model() settles on
  // the id to show.
  for (CloudProvider provider : kAllCloudProviders)
    if (auto stored = d_.defaults.string(modelKey(provider))) models_[provider] = *stored;
  // Starts from what the corrector already knows; no probe is sent until refreshLocal().
  if (d_.local) localStatus_ = d_.local->status();
}

std::shared_ptr<AISettingsModel> AISettingsModel::create(Dependencies dependencies) {
  std::shared_ptr<AISettingsModel> model(new AISettingsModel(std::move(dependencies)));
  model->refresh();
  return model;
}

void AISettingsModel::setEngine(SpellEngine engine) {
  engine_ = engine;
  Settings(d_.defaults).setSpellEngine(engine);
  observers_.notify();
}

void AISettingsModel::reloadEngine() {
  Settings settings(d_.defaults);
  engine_ = settings.spellEngine();
  settings.setSpellEngine(engine_);
  observers_.notify();
}

// A missing entry is passed on as no choice, which is different from an empty id.
std::string AISettingsModel::model(CloudProvider provider) const {
  const auto found = models_.find(provider);
  return sorim::model(provider, found == models_.end()
                                    ? std::nullopt
                                    : std::optional<std::string_view>(found->second));
}

void AISettingsModel::setModel(CloudProvider provider, const std::string& id) {
  Settings(d_.defaults).setSpellModel(provider, id);
  models_[provider] = id;
  // The last result was for the previous model, since test() sends the model along with the key.
  testResult_.erase(provider);
  observers_.notify();
}

AISettingsModel::KeyState AISettingsModel::keyState(CloudProvider provider) const {
  const auto found = keyState_.find(provider);
  return found == keyState_.end() ? KeyState::none : found->second;
}

std::optional<std::string> AISettingsModel::testResult(CloudProvider provider) const {
  const auto found = testResult_.find(provider);
  if (found == testResult_.end()) return std::nullopt;
  return found->second;
}

void AISettingsModel::refresh() {
  for (CloudProvider provider : kAllCloudProviders) {
    // The environment is asked first because its key overrides a stored one. A key that is
    // configured but cannot be read becomes unreadable, which asks the user to enter it again.
    if (d_.keys->fromEnvironment(provider)) {
      keyState_[provider] = KeyState::environment;
    } else if (d_.keys->isConfigured(provider)) {
      keyState_[provider] = d_.keys->apiKey(provider) ? KeyState::saved : KeyState::unreadable;
    } else {
      // No entry means KeyState::none, so a key deleted since the last refresh must lose its old
      // state here.
      keyState_.erase(provider);
    }
  }
  observers_.notify();
}

void AISettingsModel::enterKey(CloudProvider provider) {
  // The prompt may still be open when the model goes away, so its callbacks must not own the model
  // or use it unchecked.
  std::weak_ptr<AISettingsModel> weak = weak_from_this();
  auto refreshIfAlive = [weak] {
    if (auto self = weak.lock()) self->refresh();
  };
  d_.enterKey(provider, refreshIfAlive, refreshIfAlive);
}

void AISettingsModel::deleteKey(CloudProvider provider) {
  d_.keys->deleteKey(provider);
  testResult_.erase(provider);
  refresh();
  // Relies on the refresh above: if the state is still environment, the provider keeps a key after
  // the deletion, and the result line explains why. refresh() has already notified, so the new
  // text needs a second notification.
  if (keyState(provider) == KeyState::environment) {
    // A stored copy, if any, is gone; the variable is the process's and stays.
    testResult_[provider] = "환경 변수 " + std::string(environmentVariable(provider)) +
                            "의 키는 여기서 지울 수 없습니다 (변수를 지우고 다시 로그인)";
    observers_.notify();
  }
}

void AISettingsModel::test(CloudProvider provider) {
  // The provider stays in testing_ until its result arrives, so a second press meanwhile does
  // nothing. Other providers can be tested at the same time.
  if (testing_.contains(provider)) return;
  std::optional<std::string> key = d_.keys->apiKey(provider);
  // Returns before testing_ is touched; an entry made here would never be removed, as no result
  // would follow.
  if (!key) {
    testResult_[provider] = "키를 읽지 못했습니다";
    observers_.notify();
    return;
  }
  testing_.insert(provider);
  observers_.notify();
  // The worker gets copies of the checker, the key and the model id, all taken here on the main
  // thread. It never touches the model object, and a choice changed during the test does not alter
  // what is being tested.
  KeyChecker check = d_.check;
  std::weak_ptr<AISettingsModel> weak = weak_from_this();
  d_.pool.run(
      d_.main,
      [check, provider, key = std::move(*key), model = model(provider)] {
        return check(provider, key, model, kTestTimeout);
      },
      [weak, provider](APIKeyCheck result) {
        auto self = weak.lock();
        if (!self) return;
        // Ends the test whether the key was accepted or not, so that the provider can be tested
        // again.
        self->testing_.erase(provider);
        self->testResult_[provider] =
            result.kind == APIKeyCheck::Kind::valid ? std::string(kConnected) : result.message;
        self->observers_.notify();
      });
}

std::string AISettingsModel::localModel() const {
  const Settings settings(d_.defaults);
  const LocalServerChoice choice{settings.spellLocalUrl(), settings.spellLocalModel()};
  // modelFor gives an empty string for a chosen model the server lacks, so that case is answered
  // first with the chosen name.
  if (const std::string missing = missingLocalModel(); !missing.empty()) return missing;
  return LocalCorrector::modelFor(choice, localStatus_);
}

std::string AISettingsModel::missingLocalModel() const {
  const Settings settings(d_.defaults);
  const LocalServerChoice choice{settings.spellLocalUrl(), settings.spellLocalModel()};
  // Without a choice nothing can be missing, and unless the server answered, its list says nothing
  // about the choice.
  if (choice.model.empty() || localStatus_.state != LocalServerStatus::State::connected) return {};
  // With "a" chosen and only "b" listed, modelFor is empty and the result is "a"; with "a" listed
  // the result is empty.
  return LocalCorrector::modelFor(choice, localStatus_).empty() ? choice.model : std::string();
}

std::vector<AISettingsModel::LocalModelChoice> AISettingsModel::localModelChoices() const {
  std::vector<LocalModelChoice> choices;
  // The missing choice gets a row of its own, so the picker can still show it as selected although
  // the server's list does not contain it.
  if (const std::string missing = missingLocalModel(); !missing.empty())
    choices.push_back({missing, missing + " (서버에 없음)", true});
  for (const auto& id : localStatus_.models) choices.push_back({id, id, false});
  return choices;
}

void AISettingsModel::setLocalModel(const std::string& id) {
  // No new probe is needed: the state, tone and picker rows compare the stored choice with the
  // last probe's list on each call.
  Settings(d_.defaults).setSpellLocalModel(id);
  observers_.notify();
}

std::string AISettingsModel::localUrl() const { return Settings(d_.defaults).spellLocalUrl(); }

bool AISettingsModel::setLocalUrl(const std::string& typed) {
  // The cast matters for typed non-ASCII text: std::isspace is undefined for negative char values.
  // Input of nothing but whitespace ends up empty here.
  std::string url = typed;
  while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.pop_back();
  url.erase(0, url.find_first_not_of(" \t\r\n"));
  // Clearing the field goes back to the default address.
  if (url.empty()) url = std::string(Settings::kDefaultLocalUrl);
  // A refused address leaves both the stored address and the last probe's status as they were;
  // only the error text changes.
  if (!LocalCorrector::isAllowedUrl(url)) {
    localUrlError_ = "쓸 수 없는 주소입니다. http는 이 컴퓨터 안(127.0.0.1, localhost, [::1])만 "
                     "쓸 수 있습니다. 예: http://127.0.0.1:8080/v1";
    observers_.notify();
    return false;
  }
  localUrlError_.reset();
  // The same address is not written again, but it is still probed below, so entering it once more
  // works as a retry.
  if (url != localUrl()) Settings(d_.defaults).setSpellLocalUrl(url);
  // Needed even though refreshLocal() follows: that returns without notifying when there is no
  // corrector or a probe is already running, and the cleared error must still reach the view.
  observers_.notify();
  refreshLocal();
  return true;
}

void AISettingsModel::refreshLocal() {
  if (!d_.local) return;
  if (checkingLocal_) {
    // The address may have changed since that probe started: ask again once it is in.
    askLocalAgain_ = true;
    return;
  }
  checkingLocal_ = true;
  observers_.notify();
  std::weak_ptr<AISettingsModel> weak = weak_from_this();
  // The callback captures the queue, not the model, and does nothing but post there. The weak
  // pointer is locked inside the posted task, so the model's fields change on the main thread.
  platform::MainQueue& main = d_.main;
  d_.local->refresh(d_.pool, [weak, &main](const LocalServerStatus& status) {
    main.async([weak, status] {
      auto self = weak.lock();
      if (!self) return;
      self->localStatus_ = status;
      // Must be cleared before the repeat below, or refreshLocal() would take the probe as still
      // running and just set the flag again.
      self->checkingLocal_ = false;
      // However many requests came in during the probe, they lead to one more. The flag is cleared
      // as it is read, and refreshLocal() does the notifying in that case.
      if (std::exchange(self->askLocalAgain_, false)) {
        self->refreshLocal();
        return;
      }
      self->observers_.notify();
    });
  });
}

std::string AISettingsModel::localTitle() const { return LocalCorrector::placeLabel(localUrl()); }

std::string AISettingsModel::localStateTitle() const {
  // A running probe hides the previous result, which may belong to another address.
  if (checkingLocal_) return "확인 중…";
  using State = LocalServerStatus::State;
  switch (localStatus_.state) {
    case State::unknown:
      return "확인 전";
    case State::badAddress:
      return "주소를 쓸 수 없음";
    case State::noServer:
      return "서버 없음";
    case State::noModel:
      return "모델 없음";
    case State::connected:
      // Being connected is not enough: with "a" chosen and only "b" listed, this reports "a" as
      // missing instead of showing a connection.
      if (const std::string missing = missingLocalModel(); !missing.empty())
        return missing + " 모델이 서버에 없음";
      return std::string(kConnected) + " · " + localModel();
  }
  return "서버 없음";
}

AISettingsModel::LocalTone AISettingsModel::localTone() const {
  if (checkingLocal_) return LocalTone::plain;
  switch (localStatus_.state) {
    case LocalServerStatus::State::connected:
      return missingLocalModel().empty() ? LocalTone::good : LocalTone::warning;
    case LocalServerStatus::State::badAddress:
    case LocalServerStatus::State::noModel:
      return LocalTone::warning;
    // Covers not asked yet and no server, neither of which is marked as a problem.
    default:
      return LocalTone::plain;
  }
}

std::string AISettingsModel::localHint() const {
  // The address itself is in the field above.
  const std::string url = localUrl();
  switch (localStatus_.state) {
    case LocalServerStatus::State::badAddress:
      return "http 주소는 이 컴퓨터 안(127.0.0.1, localhost)만 쓸 수 있습니다.";
    case LocalServerStatus::State::noModel:
      return "서버에 모델을 받아 두세요. 예: ollama pull qwen2.5:1.5b";
    case LocalServerStatus::State::connected:
      // When the chosen model is there, or none is chosen, the hint falls through to the
      // address-based texts below, as it does when no server answers.
      if (!missingLocalModel().empty())
        return "서버에 있는 모델을 고르거나, 고른 모델을 서버에 받아 두세요.";
      break;
    default:
      break;
  }
  if (!LocalCorrector::isOnThisComputer(url))
    return "이 주소는 다른 컴퓨터입니다: 교정할 문장이 그 컴퓨터로 전송됩니다.";
  return "OpenAI 호환 로컬 서버를 켜 두면 문장이 이 컴퓨터 밖으로 나가지 않습니다. ollama serve는 "
         "http://127.0.0.1:11434/v1, llama-server는 http://127.0.0.1:8080/v1";
}

std::vector<AISettingsModel::EngineChoice> AISettingsModel::engineChoices() const {
  std::vector<EngineChoice> choices;
  const bool here = LocalCorrector::isOnThisComputer(localUrl());
  choices.push_back({SpellEngine::automatic,
                     here ? "자동 (이 컴퓨터에서 처리 우선)" : "자동 (로컬 모델 서버 우선)"});
  // The local engine stays in the list when it is unavailable and is only marked so.
  choices.push_back({SpellEngine::onDevice, std::string("로컬 모델 · ") + localTitle() + ", 무료" +
                                                (onDeviceAvailable() ? "" : " (사용 불가)")});
  // cloud() is dereferenced unchecked, so only engines that have a cloud provider may stand in
  // this list.
  for (SpellEngine engine : {SpellEngine::claude, SpellEngine::openai, SpellEngine::gemini})
    choices.push_back({engine, providerTitle(*cloud(engine))});
  return choices;
}

std::string AISettingsModel::caption() const {
  // Depends on the stored address alone, not on the chosen engine or on whether the server
  // answers.
  if (!LocalCorrector::isOnThisComputer(localUrl())) {
    return "자동은 로컬 모델 서버를 쓸 수 없으면 키가 있는 클라우드를 Claude → ChatGPT → Gemini 순으로 "
           "씁니다. 로컬 모델 서버가 다른 컴퓨터에 있어 교정할 문장이 그 컴퓨터로 전송됩니다. "
           "클라우드로 교정하면 문장이 그 회사로 전송되고 사용량만큼 요금이 듭니다.";
  }
  return "자동은 이 컴퓨터에서 처리할 수 없으면 키가 있는 클라우드를 Claude → ChatGPT → Gemini 순으로 "
         "씁니다. 클라우드로 교정하면 교정할 문장이 그 회사로 전송되고 사용량만큼 요금이 듭니다.";
}

std::string AISettingsModel::providerTitle(CloudProvider provider) {
  return std::string(name(provider)) + " (" + std::string(company(provider)) + ")";
}

std::string AISettingsModel::keyStateTitle(KeyState state) {
  switch (state) {
    case KeyState::none:
      return "키 없음";
    case KeyState::saved:
      return "키 저장됨";
    case KeyState::unreadable:
      return "키 다시 입력 필요";
    case KeyState::environment:
      return "환경 변수 키";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about a new state left out.
  return "키 없음";
}

std::string AISettingsModel::keyStateTitle(KeyState state, CloudProvider provider) {
  // Only the environment title depends on the provider, because each provider has its own
  // variable.
  if (state != KeyState::environment) return keyStateTitle(state);
  return "환경 변수 키 (" + std::string(environmentVariable(provider)) + ")";
}

std::string AISettingsModel::modelTitle(const CloudModel& model) {
  return model.label + " · " + model.note;
}

}  // namespace sorim
