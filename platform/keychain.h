// Generic-password items named by a service and an account, as the API keys need them.
// SecretServiceKeychain keeps them in the Secret Service (gnome-keyring, KWallet) through
// libsecret. Its calls run one after another on one worker thread of its own; the caller waits
// for the answer at most a few seconds, then the call is cancelled and the service counts as
// unavailable: from then on calls that may not ask the user fail at once, while whether the
// service answers again is asked in the background (at most once per rest period), so a stuck
// service costs a caller one deadline, not one every period. A call that may ask the user
// (unlocking) gets the user's time, under a long deadline of its own.
// A locked item is told apart from a missing one.
// MemoryKeychain is the test double.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

typedef struct _GCancellable GCancellable;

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
  // Cancels the call in progress and waits for the worker.
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;
  KeychainStatus add(const std::string& service, const std::string& account, const std::string& label,
              const std::string& secret) override;
  KeychainStatus remove(const KeychainQuery& query) override;
  KeychainStatus replace(const std::string& service, const std::string& account,
                  const std::string& label, const std::string& secret) override;
  KeychainRead find(const KeychainQuery& query) override;
  KeychainRead read(const KeychainQuery& query, bool allowUI) override;
  // How many calls so far waited for the service (each at most its deadline); a call that
  // failed at once while the service rests did not.
  size_t callsThatWaited() const;

 private:
  struct Job {
    Job(std::function<void(GCancellable*)> operation, bool isProbe);
    ~Job();
    std::function<void(GCancellable*)> run;
    GCancellable* cancellable;
    bool probe;         // asks only whether the service answers again
    bool done = false;  // under mutex_
  };

  KeychainRead search(const KeychainQuery& query, bool loadSecret, bool allowUI);
  // Runs one operation on the worker and waits for it at most its deadline. False when it did
  // not answer in time, or was not run because the service counts as unavailable; the operation
  // must then not touch the caller's objects (it may still run later).
  bool guarded(bool interactive, const std::function<void(GCancellable*)>& operation);
  void work();

  SecretServiceTimeouts timeouts_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // work queued or stopping
  std::condition_variable done_;  // a job finished
  std::deque<std::shared_ptr<Job>> queue_;
  std::shared_ptr<Job> running_;
  bool stopping_ = false;
  bool resting_ = false;  // a call timed out and the service has not answered since
  double unavailableUntil_ = -1;
  size_t callsThatWaited_ = 0;
  std::thread worker_;  // last: starts once the rest is built
};

}  // namespace sorim::platform
