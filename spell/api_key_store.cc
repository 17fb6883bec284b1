/*
 * Finds each provider's API key in the environment, the cache or the keychain, in that order, and
 * remembers which keychain items exist so that some questions need no keychain call. Two records
 * have a mutex each: cache_ holds the keys, remembered_ holds yes-or-no answers and is shared with
 * tasks on the pool. The two locks are never held together, and keychain calls are made outside
 * both. Saving, deleting and asking directly update remembered_ at once, while refreshRemembered
 * updates it from the pool.
 */
#include "spell/api_key_store.h"

#include <cstdlib>

#include "text/unicode.h"
#include "text/utf8.h"

namespace sorim {
namespace {

std::optional<std::string> validUtf8(std::optional<std::string> data) {
  if (!data || !utf8::isValid(*data)) return std::nullopt;
  return data;
}

// A free function on the keychain alone, so the direct call and the pool task share it without
// needing an APIKeys object.
std::optional<std::string> legacyClaudeKey(platform::Keychain& keychain) {
  auto read = keychain.read({std::string(kLegacyClaudeService), std::nullopt}, true);
  if (read.status != platform::KeychainStatus::success) return std::nullopt;
  auto data = validUtf8(std::move(read.data));
  if (!data) return std::nullopt;
  return unicode::trimWhitespace(*data);
}

}  // namespace

bool isUsableKey(std::string_view key) {
  const auto chars = utf8::decodeStrict(key);
  if (!chars) return false;
  // Tests code points, not bytes: "한" is ED 95 9C in UTF-8, and its last two bytes would look like
  // control characters.
  for (const char32_t c : *chars)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  return true;
}

platform::KeychainStatus APIKeyStore::save(platform::Keychain& keychain, const std::string& key) const {
  return keychain.replace(service, account, "sorim " + account, key);
}

std::optional<std::string> APIKeyStore::load(platform::Keychain& keychain, bool allowUI) const {
  auto read = keychain.read({service, account}, allowUI);
  if (read.status != platform::KeychainStatus::success) return std::nullopt;
  return validUtf8(std::move(read.data));
}

bool APIKeyStore::exists(platform::Keychain& keychain) const {
  return keychain.find({service, account}).status == platform::KeychainStatus::success;
}

platform::KeychainStatus APIKeyStore::remove(platform::Keychain& keychain) const {
  return keychain.remove({service, account});
}

// The account names are how stored items are found again; after changing one, keys saved under the
// old name are no longer found.
APIKeyStore keyStore(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::claude:
      return {std::string(kKeychainService), "anthropic-api-key"};
    case CloudProvider::openai:
      return {std::string(kKeychainService), "openai-api-key"};
    case CloudProvider::gemini:
      return {std::string(kKeychainService), "gemini-api-key"};
  }
  return {};
}

std::string_view environmentVariable(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::claude:
      return "ANTHROPIC_API_KEY";
    case CloudProvider::openai:
      return "OPENAI_API_KEY";
    case CloudProvider::gemini:
      return "GEMINI_API_KEY";
  }
  return "";
}

// A variable set to nothing gives an empty string, not none, so the callers trim and test for
// empty themselves.
std::optional<std::string> APIKeys::processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

APIKeys::APIKeys(std::shared_ptr<platform::Keychain> keychain, Environment environment)
    : keychain_(std::move(keychain)), environment_(std::move(environment)) {}

std::optional<std::string> APIKeys::cached(CloudProvider provider) const {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(provider);
  if (it == cache_.end()) return std::nullopt;
  // Returns a copy made under the lock, which stays valid when deleteKey erases the entry.
  return it->second;
}

std::vector<std::string> APIKeys::knownSecrets() const {
  std::vector<std::string> secrets;
  for (const CloudProvider provider : kAllCloudProviders) {
    if (auto env = environment_(std::string(environmentVariable(provider)).c_str())) {
      secrets.push_back(*env);
      // Both forms are listed because apiKey hands out the trimmed one. A blank variable adds an
      // empty string here, which scrubbed skips by default as too short.
      secrets.push_back(unicode::trimWhitespace(*env));
    }
  }
  std::lock_guard lock(mutex_);
  for (const auto& [provider, key] : cache_) secrets.push_back(key);
  return secrets;
}

std::optional<std::string> APIKeys::apiKey(CloudProvider provider) {
  if (auto env = environment_(std::string(environmentVariable(provider)).c_str())) {
    std::string key = unicode::trimWhitespace(*env);
    // A variable that is not blank decides alone: when its key is unusable the result is none,
    // without falling back to the cache or the keychain. A blank one counts as unset.
    if (!key.empty()) return isUsableKey(key) ? std::optional(std::move(key)) : std::nullopt;
  }
  if (auto key = cached(provider)) return key;
  const auto stored = keyStore(provider).load(*keychain_, false);
  if (!stored) return std::nullopt;
  std::string key = unicode::trimWhitespace(*stored);
  if (key.empty() || !isUsableKey(key)) return std::nullopt;
  std::lock_guard lock(mutex_);
  cache_[provider] = key;
  return key;
}

bool APIKeys::fromEnvironment(CloudProvider provider) const {
  const auto env = environment_(std::string(environmentVariable(provider)).c_str());
  return env && !unicode::trimWhitespace(*env).empty();
}

bool APIKeys::isConfigured(CloudProvider provider) {
  // When the variable decides, the keychain is not asked and the remembered answer stays as it
  // was.
  if (auto env = environment_(std::string(environmentVariable(provider)).c_str());
      env && !unicode::trimWhitespace(*env).empty())
    return true;
  const bool exists = keyStore(provider).exists(*keychain_);
  remember(*remembered_, provider, exists);
  return exists;
}

bool APIKeys::remember(Remembered& remembered, CloudProvider provider, bool exists,
                       std::optional<uint64_t> asOf) {
  std::lock_guard lock(remembered.mutex);
  if (!asOf) {
    // Counts direct answers only, so a background task's answer for one provider does not
    // invalidate its answer for the next. If a task starts at 4 and a save raises the count to 5,
    // the task's later answers carry 4 and are dropped.
    ++remembered.answers;
  } else if (*asOf != remembered.answers) {
    return false;  // a fresher answer came in meanwhile
  }
  // Until a first answer the key path reads "no key".
  const auto known = remembered.configured.find(provider);
  // A first answer of false is stored but is no change.
  const bool changed = (known != remembered.configured.end() && known->second) != exists;
  remembered.configured[provider] = exists;
  return changed;
}

bool APIKeys::isConfiguredRemembered(CloudProvider provider) {
  if (auto env = environment_(std::string(environmentVariable(provider)).c_str());
      env && !unicode::trimWhitespace(*env).empty())
    return true;
  {
    std::lock_guard lock(remembered_->mutex);
    const auto known = remembered_->configured.find(provider);
    return known != remembered_->configured.end() && known->second;
  }
}

bool APIKeys::knownUnreadable(CloudProvider provider) const {
  if (auto env = environment_(std::string(environmentVariable(provider)).c_str());
      env && !unicode::trimWhitespace(*env).empty())
    return false;
  if (cached(provider)) return false;
  std::lock_guard lock(remembered_->mutex);
  const auto configured = remembered_->configured.find(provider);
  const auto readable = remembered_->readable.find(provider);
  // Both entries must be present, so this is false until a background asking has tried to read the
  // key. configured is tested too because readable can hold an older result for an item that is
  // gone.
  return configured != remembered_->configured.end() && configured->second &&
         readable != remembered_->readable.end() && !readable->second;
}

bool APIKeys::refreshRemembered(platform::ThreadPool& pool, double now, double maxAge,
                                std::function<void(bool changed)> done) {
  uint64_t asOf = 0;
  {
    std::lock_guard lock(remembered_->mutex);
    if (remembered_->asking) return false;
    // With maxAge 30 and an asking started at 100, a call at 129 is refused and one at 130 starts
    // a new one.
    if (remembered_->askedAt && now - *remembered_->askedAt < maxAge) return false;
    // Set under the same lock as the tests above, so two callers cannot both start an asking.
    remembered_->asking = true;
    remembered_->askedAt = now;
    asOf = remembered_->answers;
  }
  // The task holds what it uses, so it may outlive this object.
  pool.submit([keychain = keychain_, remembered = remembered_, asOf, done = std::move(done)] {
    bool changed = false;
    for (const CloudProvider provider : kAllCloudProviders) {
      const APIKeyStore store = keyStore(provider);
      const bool exists = store.exists(*keychain);
      // remember stands on the left of ||, so it still runs for the remaining providers once
      // changed is true.
      changed = remember(*remembered, provider, exists, asOf) || changed;
      // Leaves the provider's entry in readable as it was; knownUnreadable looks at configured
      // first.
      if (!exists) continue;
      const auto stored = store.load(*keychain, false);
      const bool readable =
          stored && !unicode::trimWhitespace(*stored).empty() && isUsableKey(unicode::trimWhitespace(*stored));
      std::lock_guard lock(remembered->mutex);
      remembered->readable[provider] = readable;
    }
    {
      std::lock_guard lock(remembered->mutex);
      // Cleared before done is called, and with the lock released, so done can itself call
      // refreshRemembered.
      remembered->asking = false;
    }
    if (done) done(changed);
  });
  return true;
}

platform::KeychainStatus APIKeys::saveKey(CloudProvider provider, const std::string& key) {
  if (!isUsableKey(key)) return platform::KeychainStatus::parameterError;
  const platform::KeychainStatus status = keyStore(provider).save(*keychain_, key);
  // The cache and the remembered answer change only after the keychain has accepted the key.
  if (status != platform::KeychainStatus::success) return status;
  {
    std::lock_guard lock(mutex_);
    cache_[provider] = key;
  }
  remember(*remembered_, provider, true);
  return platform::KeychainStatus::success;
}

void APIKeys::deleteKey(CloudProvider provider) {
  const APIKeyStore store = keyStore(provider);
  store.remove(*keychain_);
  {
    std::lock_guard lock(mutex_);
    // Erased after the removal: in the other order, an apiKey call in between could read the item
    // and cache it again.
    cache_.erase(provider);
  }
  // Asked here rather than at the next key: the removal may have failed.
  remember(*remembered_, provider, store.exists(*keychain_));
}

// Looks only at whether an item is found. readLegacyClaudeKey can still return none afterwards,
// when the read fails or the data is not UTF-8.
bool APIKeys::legacyClaudeKeyExists() {
  return keychain_->find({std::string(kLegacyClaudeService), std::nullopt}).status ==
         platform::KeychainStatus::success;
}

std::optional<std::string> APIKeys::readLegacyClaudeKey() { return legacyClaudeKey(*keychain_); }

void APIKeys::readLegacyClaudeKey(platform::ThreadPool& pool, platform::MainQueue& main,
                                  std::function<void(std::optional<std::string>)> done) {
  // The task holds the keychain itself, so it may outlive this object.
  pool.run(main, [keychain = keychain_] { return legacyClaudeKey(*keychain); }, std::move(done));
}

}  // namespace sorim
