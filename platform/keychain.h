// Generic-password items named by a service and an account, as the API keys need them.
// SecretServiceKeychain keeps them in the Secret Service (gnome-keyring, KWallet) through
// libsecret; every call that may not ask the user runs under a watchdog that cancels it after a
// few seconds, so a missing or stuck service never hangs the caller, and after such a timeout the
// service counts as unavailable for a while (calls fail at once instead of waiting again). A call
// that may ask the user (unlocking) gets the user's time, under a long deadline of its own.
// A locked item is told apart from a missing one.
// MemoryKeychain is the test double.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace sorim::platform {

// The outcome of a keychain call. The numbers are the keychain's own codes; the user sees them
// as "오류 코드 N" when saving fails.
enum class KeychainStatus : int32_t {
  success = 0,
  itemNotFound = -25300,
  // The item exists but reading it would need the user (a locked keyring) and no UI was allowed.
  interactionNotAllowed = -25308,
  // No secret service answered (none running, no session bus, or the watchdog fired).
  notAvailable = -25291,
  // The arguments were refused before the keychain was asked.
  parameterError = -50,
};

struct KeychainQuery {
  std::string service;
  std::optional<std::string> account;  // none: any account
};

struct KeychainRead {
  KeychainStatus status = KeychainStatus::itemNotFound;
  std::optional<std::string> data;  // the secret's bytes, when status is success
  std::string message;              // why it failed, for logs; never holds a secret
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual KeychainStatus add(const std::string& service, const std::string& account,
                      const std::string& label, const std::string& secret) = 0;
  virtual KeychainStatus remove(const KeychainQuery& query) = 0;
  // Removes the items of the service and account, then adds the new one; the add's status.
  virtual KeychainStatus replace(const std::string& service, const std::string& account,
                          const std::string& label, const std::string& secret);
  // Whether one matching item exists, locked or not; reads no secret and never prompts.
  virtual KeychainRead find(const KeychainQuery& query) = 0;
  // The secret of one matching item. Without allowUI a locked item fails with
  // KeychainStatus::interactionNotAllowed instead of prompting.
  virtual KeychainRead read(const KeychainQuery& query, bool allowUI) = 0;
};

class MemoryKeychain : public Keychain {
 public:
  KeychainStatus add(const std::string& service, const std::string& account, const std::string& label,
              const std::string& secret) override;
  KeychainStatus remove(const KeychainQuery& query) override;
  KeychainRead find(const KeychainQuery& query) override;
  KeychainRead read(const KeychainQuery& query, bool allowUI) override;

  // Locked items exist but cannot be read without the user.
  void setLocked(bool locked);
  size_t count(const std::string& service, const std::string& account);

 private:
  struct Item {
    std::string label, secret;
  };
  std::mutex mutex_;
  bool locked_ = false;
  std::multimap<std::pair<std::string, std::string>, Item> items_;
};

struct SecretServiceTimeouts {
  double call = 5;           // one operation that never asks the user, all its steps together
  double interactive = 300;  // one operation that may ask the user
  double retryAfter = 60;    // after a timeout, operations fail at once for this long
};

class SecretServiceKeychain : public Keychain {
 public:
  // Seconds on a monotonic clock.
  using Clock = std::function<double()>;
  static double steadySeconds();

  explicit SecretServiceKeychain(double timeoutSeconds = 5);
  SecretServiceKeychain(SecretServiceTimeouts timeouts, Clock clock);
  KeychainStatus add(const std::string& service, const std::string& account, const std::string& label,
              const std::string& secret) override;
  KeychainStatus remove(const KeychainQuery& query) override;
  KeychainStatus replace(const std::string& service, const std::string& account,
                  const std::string& label, const std::string& secret) override;
  KeychainRead find(const KeychainQuery& query) override;
  KeychainRead read(const KeychainQuery& query, bool allowUI) override;

 private:
  KeychainRead search(const KeychainQuery& query, bool loadSecret, bool allowUI);
  // Runs one operation under its deadline; false (without running it) while the service counts
  // as unavailable. A timeout starts that period.
  template <typename F>
  bool guarded(bool interactive, F&& operation);

  SecretServiceTimeouts timeouts_;
  Clock clock_;
  std::mutex mutex_;
  double unavailableUntil_ = -1;
};

}  // namespace sorim::platform
