// The AI settings window's model: the chosen correction engine, and per cloud provider whether a
// key is stored, the chosen model and the last connection test. Views subscribe to changes.
// Main thread only; connection tests run on the thread pool and report back on the main queue.
// The local model server's row shows what the last probe found and which of its models is used.
// Example: model.test(CloudProvider::claude) sets testing {claude}; when the provider accepts
// the key, testResult[claude] becomes "연결됨".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/windows/api_key_prompt.h"
#include "app/windows/observers.h"
#include "platform/defaults_store.h"
#include "platform/dispatch.h"
#include "spell/api_key_store.h"
#include "spell/local_corrector.h"

namespace sorim {

class AISettingsModel : public std::enable_shared_from_this<AISettingsModel> {
 public:
  // environment: the key comes from the provider's environment variable (e.g. OPENAI_API_KEY),
  // which overrides the keychain and which no window can delete.
  enum class KeyState { none, saved, unreadable, environment };
  static constexpr double kTestTimeout = 8;  // seconds
  static constexpr std::string_view kConnected = "연결됨";

  // Opens the key prompt for the provider (APIKeyPrompt::run).
  using KeyPromptRunner = std::function<void(CloudProvider, std::function<void()> onSaved,
                                             std::function<void()> onClosed)>;

  struct Dependencies {
    platform::DefaultsStore& defaults;
    std::shared_ptr<APIKeys> keys;
    KeyChecker check;
    KeyPromptRunner enterKey;
    platform::MainQueue& main;
    platform::ThreadPool& pool;
    // The on-device engine's corrector (a model server on this machine); null: never available.
    std::shared_ptr<LocalCorrector> local;
  };

  // Reads the engine and the models from the settings, then refreshes the key states.
  static std::shared_ptr<AISettingsModel> create(Dependencies dependencies);

  SpellEngine engine() const { return engine_; }
  // Selects the engine and stores its raw value at once.
  void setEngine(SpellEngine engine);
  // The model shown for the provider: its stored choice when in the catalogue, else its default.
  std::string model(CloudProvider provider) const;
  // Stores the choice and clears the provider's test result.
  void setModel(CloudProvider provider, const std::string& id);
  KeyState keyState(CloudProvider provider) const;
  std::optional<std::string> testResult(CloudProvider provider) const;
  bool isTesting(CloudProvider provider) const { return testing_.contains(provider); }
  bool onDeviceAvailable() const { return d_.local && d_.local->isAvailable(); }

  // --- The local model server's row.
  // What the last probe found, as this model last heard it.
  const LocalServerStatus& localStatus() const { return localStatus_; }
  bool isCheckingLocal() const { return checkingLocal_; }
  // The model the server's picker shows: the chosen one (also when the server does not list
  // it), else the first listed; empty when there is neither.
  std::string localModel() const;
  // The chosen model when the server answered without it; empty otherwise.
  std::string missingLocalModel() const;
  // The picker's rows: a chosen model the server lacks first, marked so, then the listed ones.
  struct LocalModelChoice {
    std::string id;
    std::string title;
    bool missing;
  };
  std::vector<LocalModelChoice> localModelChoices() const;
  // Stores the choice ("spell.local.model").
  void setLocalModel(const std::string& id);
  // The server's address as stored ("spell.local.url").
  std::string localUrl() const;
  // Stores the address typed in the window when it is one the corrector may use (plain http
  // only to this machine, else https) and asks the server there; otherwise keeps the stored one
  // and says why (localUrlError). Surrounding whitespace is dropped. Returns whether it stored.
  bool setLocalUrl(const std::string& url);
  // Why the address typed last was not stored; none after a stored one.
  const std::optional<std::string>& localUrlError() const { return localUrlError_; }
  // The connection test of the local server: asks it again in the background (when the window
  // opens, and by its button); isCheckingLocal() until the answer is in.
  void refreshLocal();

  // Key states from the key store, without ever prompting.
  void refresh();
  // Re-reads the engine setting and writes it back (an unknown stored value becomes "auto").
  void reloadEngine();
  // Opens the key prompt; refreshes when it closes and again when a key was stored.
  void enterKey(CloudProvider provider);
  // Deletes the provider's key, clears its test result, refreshes.
  void deleteKey(CloudProvider provider);
  // Checks the stored key against the provider; one test per provider at a time.
  void test(CloudProvider provider);

  Observers& observers() { return observers_; }

  // Texts the view shows.
  struct EngineChoice {
    SpellEngine engine;
    std::string title;
  };
  std::vector<EngineChoice> engineChoices() const;
  // Says where sentences go: to the cloud companies, and to another computer when the local
  // server's address is not this machine.
  std::string caption() const;
  static std::string providerTitle(CloudProvider provider);
  static std::string keyStateTitle(KeyState state);
  // With the variable's name for a key from the environment.
  static std::string keyStateTitle(KeyState state, CloudProvider provider);
  // "label · note".
  static std::string modelTitle(const CloudModel& model);
  // Where the local server's sentences are handled: "이 컴퓨터에서 처리", or
  // "다른 컴퓨터(host)에서 처리" for an https address elsewhere.
  std::string localTitle() const;
  // "연결됨 · model", "서버 없음", "model 모델이 서버에 없음", …
  std::string localStateTitle() const;
  // Whether the state is a working connection (green), a problem to fix (orange: a missing
  // model, an address that cannot be used) or neither.
  enum class LocalTone { plain, good, warning };
  LocalTone localTone() const;
  // How to start a server, with the address asked.
  std::string localHint() const;

 private:
  explicit AISettingsModel(Dependencies dependencies);

  Dependencies d_;
  SpellEngine engine_ = SpellEngine::automatic;
  std::map<CloudProvider, std::string> models_;
  std::map<CloudProvider, KeyState> keyState_;
  std::map<CloudProvider, std::string> testResult_;
  std::set<CloudProvider> testing_;
  LocalServerStatus localStatus_;
  bool checkingLocal_ = false;
  bool askLocalAgain_ = false;  // refreshLocal was asked while a probe ran
  std::optional<std::string> localUrlError_;
  Observers observers_;
};

}  // namespace sorim
