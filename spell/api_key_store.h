// The users' API keys: one keychain item per provider, an environment-variable override per
// provider, and an in-memory cache in front of the keychain. Keys never reach the settings, a
// log, a file or an error message.
// Example: APIKeys(keychain).apiKey(CloudProvider::openai) is $OPENAI_API_KEY when set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch.h"
#include "platform/keychain.h"
#include "spell/spell_engine.h"

namespace sorim {

// The keychain service of every provider's item.
inline constexpr std::string_view kKeychainService = "dev.sorim.inputmethod.api-keys";
// The service under which an earlier companion tool stored a Claude key (any account).
inline constexpr std::string_view kLegacyClaudeService = "anthropic-api-key";

// One keychain item.
struct APIKeyStore {
  std::string service;
  std::string account;

  // Replaces any item of this store with the key; the status of the add.
  platform::KeychainStatus save(platform::Keychain& keychain, const std::string& key) const;
  // The key as stored; none when missing, unreadable (locked without allowUI) or not UTF-8.
  std::optional<std::string> load(platform::Keychain& keychain, bool allowUI) const;
  // Whether the item exists, readable or not. Never prompts.
  bool exists(platform::Keychain& keychain) const;
  platform::KeychainStatus remove(platform::Keychain& keychain) const;
};

APIKeyStore keyStore(CloudProvider provider);
// "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY".
std::string_view environmentVariable(CloudProvider provider);

// Whether a key may go into a request: valid UTF-8 without any control character (U+0000..U+001F,
// U+007F..U+009F), so that it can never end a header line and start another.
bool isUsableKey(std::string_view key);

// Key access for the whole process, with its cache.
class APIKeys {
 public:
  // Reads an environment variable; none when unset.
  using Environment = std::function<std::optional<std::string>(const char* name)>;
  static std::optional<std::string> processEnvironment(const char* name);

  // The keychain is shared: background corrections may still use it after the owner let go.
  explicit APIKeys(std::shared_ptr<platform::Keychain> keychain,
                   Environment environment = processEnvironment);

  // The environment variable, trimmed, when non-empty; else the cached key; else the
  // keychain's key read without UI, trimmed, cached when non-empty; else none. A key that is not
  // usable (isUsableKey) reads as none.
  std::optional<std::string> apiKey(CloudProvider provider);
  // Whether the key in use comes from the provider's environment variable (non-empty once
  // trimmed): no window can delete or replace it.
  bool fromEnvironment(CloudProvider provider) const;
  // The environment variable is non-empty once trimmed, or the keychain item exists (asked now;
  // the answer is remembered for isConfiguredRemembered).
  bool isConfigured(CloudProvider provider);
  // The same from memory only, never asking the keychain: the answers of isConfigured, saveKey,
  // deleteKey and refreshRemembered; false until one came in. For the key and focus paths,
  // which must never wait for the keychain (a stopped keyring answers after seconds).
  bool isConfiguredRemembered(CloudProvider provider);
  // Whether the provider's key is known to be unreadable: no environment variable, nothing
  // cached, and the last background asking found the item but could not read a usable key.
  // Never asks the keychain.
  bool knownUnreadable(CloudProvider provider) const;
  // Asks the keychain again, on the pool, whether each provider's item exists, when the last
  // such asking started at least maxAge seconds before `now` (the caller's clock, the same at
  // every call), or never started. Until the answers arrive the remembered ones stand; then they
  // replace them, and done (may be empty) runs on the pool thread with whether any remembered
  // answer changed (a provider never asked before counts as having none). It also tries to
  // read each existing key, without UI, to learn whether it is readable (knownUnreadable); the
  // key itself is not kept. Asks nothing while an asking is under way. Returns whether it
  // started one.
  // This is how a key added or removed by another program is seen without the key path ever
  // waiting for the keychain.
  bool refreshRemembered(platform::ThreadPool& pool, double now, double maxAge,
                         std::function<void(bool changed)> done = nullptr);
  // Replaces the keychain item (one keychain deadline for the whole replacement); on success
  // caches the key as given. Returns the keychain status; parameterError, with nothing stored,
  // for a key that is not usable.
  platform::KeychainStatus saveKey(CloudProvider provider, const std::string& key);
  // Deletes the keychain item and forgets the cached key; whether the item still exists (the
  // removal may have failed) is asked at once and remembered.
  void deleteKey(CloudProvider provider);
  // The cached key (KeyCache.get).
  std::optional<std::string> cached(CloudProvider provider) const;
  // Every key this process holds without asking the keychain (environment variables, cached
  // keys): what to take out of a server's words before they are logged.
  std::vector<std::string> knownSecrets() const;

  bool legacyClaudeKeyExists();
  // The legacy Claude key, trimmed (possibly empty); may ask the user for access and so may
  // block for as long as the user takes: never call it on the main thread.
  std::optional<std::string> readLegacyClaudeKey();
  // readLegacyClaudeKey on the pool, its result handed to done on the main queue.
  void readLegacyClaudeKey(platform::ThreadPool& pool, platform::MainQueue& main,
                           std::function<void(std::optional<std::string>)> done);

 private:
  // Whether each provider's keychain item exists, as last asked; shared with the background
  // asking, which may end after this object is gone.
  struct Remembered {
    std::mutex mutex;  // no keychain call is made while holding it
    std::map<CloudProvider, bool> configured;
    std::map<CloudProvider, bool> readable;  // as the last background asking found
    std::optional<double> askedAt;  // when the last background asking started
    bool asking = false;
    uint64_t answers = 0;  // answers recorded outside the background asking
  };
  // Records an answer; true when it differs from the one remembered (a provider not answered
  // yet counts as having no key, which is what the key path read meanwhile). An answer of the
  // background asking gives the count of other answers when it started (asOf), and is dropped
  // when another answer (a save, a delete, a direct question) came in since.
  static bool remember(Remembered& remembered, CloudProvider provider, bool exists,
                       std::optional<uint64_t> asOf = std::nullopt);

  std::shared_ptr<platform::Keychain> keychain_;
  Environment environment_;
  mutable std::mutex mutex_;  // guards the key cache; no keychain call is made while holding it
  std::map<CloudProvider, std::string> cache_;
  std::shared_ptr<Remembered> remembered_ = std::make_shared<Remembered>();
};

}  // namespace sorim
