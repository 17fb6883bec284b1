// The keychain on a real Secret Service (run through tests/platform/with-keyring), and the
// answer when there is no service at all.
#include "platform/keychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "spell/api_key_store.h"

namespace sorim::platform {
namespace {

const std::string kService = "dev.sorim.test";

TEST(SecretServiceKeychainTest, StoresFindsReadsAndRemoves) {
  SecretServiceKeychain keychain;
  keychain.remove({kService, std::nullopt});
  EXPECT_EQ(keychain.find({kService, "a"}).status, KeychainStatus::itemNotFound);
  EXPECT_EQ(keychain.read({kService, "a"}, false).status, KeychainStatus::itemNotFound);

  ASSERT_EQ(keychain.add(kService, "a", "sorim a", "secret-a"), KeychainStatus::success);
  EXPECT_EQ(keychain.find({kService, "a"}).status, KeychainStatus::success);
  EXPECT_EQ(keychain.find({kService, std::nullopt}).status, KeychainStatus::success);  // any account
  EXPECT_EQ(keychain.read({kService, "a"}, false).data, "secret-a");
  EXPECT_EQ(keychain.find({kService, "b"}).status, KeychainStatus::itemNotFound);

  EXPECT_EQ(keychain.remove({kService, "a"}), KeychainStatus::success);
  EXPECT_EQ(keychain.find({kService, "a"}).status, KeychainStatus::itemNotFound);
  EXPECT_EQ(keychain.remove({kService, "a"}), KeychainStatus::itemNotFound);
}

TEST(SecretServiceKeychainTest, APIKeysOverTheService) {
  auto keychain = std::make_shared<SecretServiceKeychain>();
  APIKeys keys(keychain, [](const char*) { return std::nullopt; });
  keys.deleteKey(CloudProvider::openai);
  EXPECT_FALSE(keys.isConfigured(CloudProvider::openai));
  ASSERT_EQ(keys.saveKey(CloudProvider::openai, "sk-first"), KeychainStatus::success);
  ASSERT_EQ(keys.saveKey(CloudProvider::openai, "sk-second\n"), KeychainStatus::parameterError);
  // A key stored with a line break by other means reads trimmed.
  ASSERT_EQ(keychain->replace(std::string(kKeychainService), "openai-api-key", "x", "sk-second\n"),
            KeychainStatus::success);
  APIKeys fresh(keychain, [](const char*) { return std::nullopt; });  // no cache
  EXPECT_EQ(fresh.apiKey(CloudProvider::openai), "sk-second");
  keys.deleteKey(CloudProvider::openai);
  EXPECT_FALSE(keys.isConfigured(CloudProvider::openai));
}

// Leaves the login keyring locked: runs in a keyring of its own.
TEST(LockedKeyringTest, LockedItemIsToldApartFromAMissingOne) {
  SecretServiceKeychain keychain;
  ASSERT_EQ(keychain.add(kService, "locked", "sorim locked", "secret"), KeychainStatus::success);
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                        "--object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);
  EXPECT_EQ(keychain.find({kService, "locked"}).status, KeychainStatus::success);
  const auto read = keychain.read({kService, "locked"}, false);
  EXPECT_EQ(read.status, KeychainStatus::interactionNotAllowed);
  EXPECT_EQ(read.data, std::nullopt);
  EXPECT_EQ(keychain.read({kService, "missing"}, false).status, KeychainStatus::itemNotFound);
}

// The service holds its name on the bus but never answers (run with the keyring stopped). A
// wait is at least its deadline however loaded the machine is; "no wait" is that the call never
// waited for the service at all, as the keychain counts its callers' waits.
TEST(StuckSecretServiceTest, ATimeoutRestsTheServiceAndOneOperationHasOneDeadline) {
  using Clock = std::chrono::steady_clock;
  using Seconds = std::chrono::duration<double>;
  constexpr double kCall = 2;
  double now = 0;
  auto keychain = std::make_shared<SecretServiceKeychain>(
      SecretServiceTimeouts{.call = kCall, .interactive = 4 * kCall, .retryAfter = 60},
      [&] { return now; });
  // The first call waits out its deadline; the next ones fail at once while the service rests.
  auto started = Clock::now();
  EXPECT_EQ(keychain->find({kService, "a"}).status, KeychainStatus::notAvailable);
  EXPECT_GE(Seconds(Clock::now() - started).count(), 0.9 * kCall);
  APIKeys keys(keychain, [](const char*) { return std::nullopt; });
  EXPECT_EQ(keychain->callsThatWaited(), 1u);
  EXPECT_FALSE(keys.isConfigured(CloudProvider::claude));
  EXPECT_EQ(keys.apiKey(CloudProvider::openai), std::nullopt);
  EXPECT_EQ(keys.saveKey(CloudProvider::gemini, "AIza-x"), KeychainStatus::notAvailable);
  EXPECT_EQ(keychain->callsThatWaited(), 1u);  // three calls, no deadline

  // After the rest the caller still does not wait: whether the service answers again is asked
  // in the background.
  now = 61;
  EXPECT_EQ(keys.saveKey(CloudProvider::gemini, "AIza-x"), KeychainStatus::notAvailable);
  EXPECT_EQ(keychain->find({kService, "a"}).status, KeychainStatus::notAvailable);
  now = 130;
  EXPECT_EQ(keychain->find({kService, "a"}).status, KeychainStatus::notAvailable);
  EXPECT_EQ(keychain->callsThatWaited(), 1u);

  // A read that may ask the user is not cut off by the short deadline.
  now = 200;
  started = Clock::now();
  EXPECT_EQ(keys.readLegacyClaudeKey(), std::nullopt);
  EXPECT_GE(Seconds(Clock::now() - started).count(), 2 * kCall);
  EXPECT_EQ(keychain->callsThatWaited(), 2u);
}

TEST(NoSecretServiceTest, EveryCallFailsWithAReason) {
  // The test command points the session bus at nothing.
  SecretServiceKeychain keychain(2);
  const auto read = keychain.read({kService, "a"}, false);
  EXPECT_EQ(read.status, KeychainStatus::notAvailable);
  EXPECT_FALSE(read.message.empty());
  EXPECT_EQ(keychain.find({kService, "a"}).status, KeychainStatus::notAvailable);
  EXPECT_EQ(keychain.add(kService, "a", "l", "s"), KeychainStatus::notAvailable);
  APIKeys keys(std::make_shared<SecretServiceKeychain>(2), [](const char*) { return std::nullopt; });
  EXPECT_FALSE(keys.isConfigured(CloudProvider::claude));
  EXPECT_EQ(keys.apiKey(CloudProvider::claude), std::nullopt);
}

}  // namespace
}  // namespace sorim::platform
