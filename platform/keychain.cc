/*
 * Stores, finds and deletes secrets by service and account, once over an in-memory multimap and
 * once over libsecret's blocking calls. In the libsecret half, the public methods wrap a helper
 * (store, clear, searchItems) in a closure and hand it to guarded(), which queues it as a Job for
 * work() on the worker thread and waits on done_. One mutex covers the queue, the running job and
 * the resting state, and is released while a job talks to the service. Results travel through
 * shared_ptr objects, so a caller that gave up can return while its job is still ending.
 */
#include "platform/keychain.h"

#include <libsecret/secret.h>

#include <chrono>

namespace sorim::platform {

KeychainStatus Keychain::replace(const std::string& service, const std::string& account,
                          const std::string& label, const std::string& secret) {
  // The status is dropped because finding nothing to remove is normal for a first save.
  remove({service, account});
  return add(service, account, label, secret);
}

// ---- memory ----

KeychainStatus MemoryKeychain::add(const std::string& service, const std::string& account,
                            const std::string& label, const std::string& secret) {
  std::lock_guard lock(mutex_);
  // A multimap keeps duplicates: adding the same service and account twice makes count() return 2,
  // so replacing needs the removal first.
  items_.emplace(std::make_pair(service, account), Item{label, secret});
  return KeychainStatus::success;
}

KeychainStatus MemoryKeychain::remove(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  const size_t before = items_.size();
  // Without an account in the query, the items of all accounts under the service go.
  std::erase_if(items_, [&](const auto& entry) {
    return entry.first.first == query.service &&
           (!query.account || entry.first.second == *query.account);
  });
  return items_.size() < before ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

// Ignores locked_, and leaves data empty on success as well.
KeychainRead MemoryKeychain::find(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, item] : items_) {
    if (key.first == query.service && (!query.account || key.second == *query.account))
      return {KeychainStatus::success, std::nullopt, {}};
  }
  return {KeychainStatus::itemNotFound, std::nullopt, "not found"};
}

KeychainRead MemoryKeychain::read(const KeychainQuery& query, bool allowUI) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, item] : items_) {
    if (key.first != query.service || (query.account && key.second != *query.account)) continue;
    // Checked only after a match, so a missing item reads as itemNotFound even while locked. With
    // allowUI the read succeeds as if the user had unlocked it, and locked_ stays set.
    if (locked_ && !allowUI) return {KeychainStatus::interactionNotAllowed, std::nullopt, "locked"};
    return {KeychainStatus::success, item.secret, {}};
  }
  return {KeychainStatus::itemNotFound, std::nullopt, "not found"};
}

void MemoryKeychain::setLocked(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
}

size_t MemoryKeychain::count(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  return items_.count({service, account});
}

// ---- Secret Service ----

namespace {

// Items are matched by their attributes alone, whatever schema wrote them.
const SecretSchema kSchema = {
    "dev.sorim.inputmethod.GenericPassword",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The table frees its values but not its keys, which are string literals. An absent account is
// left out altogether, so the search matches any account. The caller unrefs the table.
GHashTable* attributesOf(const KeychainQuery& query) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attributes, const_cast<char*>("service"), g_strdup(query.service.c_str()));
  if (query.account)
    g_hash_table_insert(attributes, const_cast<char*>("account"), g_strdup(query.account->c_str()));
  return attributes;
}

// Takes ownership of the error and frees it; the caller must not use it afterwards.
std::string describe(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string message = error->message ? error->message : fallback;
  g_error_free(error);
  return message;
}

// Returns a reference the caller must unref, or null with the reason in message, which is
// otherwise left alone.
SecretService* serviceFor(GCancellable* cancellable, std::string& message) {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (!service) message = describe(error, "비밀 저장소에 연결할 수 없습니다");
  return service;
}

constexpr const char* kResting = "비밀 저장소가 응답하지 않아 잠시 쓰지 않습니다";

KeychainStatus store(const std::string& service, const std::string& account, const std::string& label,
              const std::string& secret, GCancellable* cancellable) {
  GHashTable* attributes = attributesOf({service, account});
  GError* error = nullptr;
  const gboolean stored =
      secret_password_storev_sync(&kSchema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  secret.c_str(), cancellable, &error);
  g_hash_table_unref(attributes);
  if (stored) return KeychainStatus::success;
  if (error) g_error_free(error);
  return KeychainStatus::notAvailable;
}

KeychainStatus clear(const KeychainQuery& query, GCancellable* cancellable) {
  GHashTable* attributes = attributesOf(query);
  GError* error = nullptr;
  const gboolean removed = secret_password_clearv_sync(&kSchema, attributes, cancellable, &error);
  g_hash_table_unref(attributes);
  // libsecret returns false both for a failure and for no match; only a set error tells them
  // apart.
  if (removed) return KeychainStatus::success;
  if (error) {
    g_error_free(error);
    return KeychainStatus::notAvailable;
  }
  return KeychainStatus::itemNotFound;
}

KeychainRead searchItems(const KeychainQuery& query, bool loadSecret, bool allowUI,
                         GCancellable* cancellable) {
  KeychainRead result;
  SecretService* service = serviceFor(cancellable, result.message);
  if (!service) {
    result.status = KeychainStatus::notAvailable;
    return result;
  }
  // SECRET_SEARCH_ALL also returns locked items: a locked keyring must not look empty.
  int flags = SECRET_SEARCH_ALL;
  if (loadSecret) flags |= SECRET_SEARCH_LOAD_SECRETS;
  // Unlocking may prompt the user, so it is requested only when a secret is wanted and UI is
  // allowed.
  if (loadSecret && allowUI) flags |= SECRET_SEARCH_UNLOCK;
  GHashTable* attributes = attributesOf(query);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(service, &kSchema, attributes,
                                            static_cast<SecretSearchFlags>(flags), cancellable,
                                            &error);
  g_hash_table_unref(attributes);
  // Tested before the empty list, since a failed search returns no items either and would
  // otherwise pass for a missing item.
  if (error) {
    result.status = KeychainStatus::notAvailable;
    result.message = describe(error, "검색 실패");
  } else if (!items) {
    result.status = KeychainStatus::itemNotFound;
    result.message = "항목 없음";
  } else if (!loadSecret) {
    result.status = KeychainStatus::success;
  } else {
    auto* item = static_cast<SecretItem*>(items->data);
    // An item still locked after the search, for example because UI was not allowed, yields no
    // value and is reported as interactionNotAllowed.
    SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    if (!value) {
      result.status = KeychainStatus::interactionNotAllowed;
      result.message = "잠긴 키체인";
    } else {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      result.status = KeychainStatus::success;
      // Built from the length, so zero bytes inside the secret survive.
      result.data = std::string(bytes, length);
      secret_value_unref(value);
    }
  }
  // Reached on the error and empty paths too; freeing a null list does nothing.
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return result;
}

}  // namespace

double SecretServiceKeychain::steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SecretServiceKeychain::SecretServiceKeychain(double timeoutSeconds)
    : SecretServiceKeychain(SecretServiceTimeouts{.call = timeoutSeconds}, steadySeconds) {}

SecretServiceKeychain::SecretServiceKeychain(SecretServiceTimeouts timeouts, Clock clock)
    : timeouts_(timeouts), clock_(std::move(clock)), worker_([this] { work(); }) {}

SecretServiceKeychain::~SecretServiceKeychain() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A call stuck in a service that never answers is cut off, so the worker can end.
    if (running_) g_cancellable_cancel(running_->cancellable);
    // Queued jobs are cancelled rather than dropped: the worker still runs each one, and its
    // cancelled cancellable makes the libsecret call give up.
    for (auto& job : queue_) g_cancellable_cancel(job->cancellable);
  }
  wake_.notify_all();
  // Joined after the lock is released, because the worker needs the mutex to finish its job and
  // see stopping_.
  worker_.join();
}

void SecretServiceKeychain::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // The wait ends with an empty queue only when stopping, so jobs already queued are drained
    // first.
    if (queue_.empty()) return;  // stopping
    running_ = std::move(queue_.front());
    queue_.pop_front();
    const std::shared_ptr<Job> job = running_;
    // Without the unlock, callers could neither queue work nor reach their deadline and cancel
    // this job.
    lock.unlock();
    job->run(job->cancellable);
    lock.lock();
    job->done = true;
    running_.reset();
    // Only a probe that ended uncancelled lifts the rest; ordinary jobs leave resting_ as it is.
    if (job->probe && !g_cancellable_is_cancelled(job->cancellable)) resting_ = false;
    // Wakes all waiters, since each one waits for its own job's done flag.
    done_.notify_all();
  }
}

SecretServiceKeychain::Job::Job(std::function<void(GCancellable*)> operation, bool isProbe)
    : run(std::move(operation)), cancellable(g_cancellable_new()), probe(isProbe) {}

SecretServiceKeychain::Job::~Job() { g_object_unref(cancellable); }

// With the default timeouts, a call that times out at clock 100 sets unavailableUntil_ to 160. A
// non-interactive call at 130 fails at once; one at 161 also fails but queues a probe and moves
// the limit to 221. If the probe gets an answer, later calls run normally; if it still hangs at
// 221, the next such call cancels it, and a later one can start another.
bool SecretServiceKeychain::guarded(bool interactive,
                                    const std::function<void(GCancellable*)>& operation) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  // After a timeout, calls that do not ask the user fail at once: whether the service answers
  // again is asked in the background, at most once a rest period, and never by a caller that
  // would wait for it. The user's own request is tried even so.
  if (!interactive && resting_) {
    // The clock runs with mutex_ held, so a supplied Clock must not call back into this keychain.
    const double now = clock_();
    if (now >= unavailableUntil_) {
      if (running_ && running_->probe) {
        g_cancellable_cancel(running_->cancellable);  // unanswered for a whole period
      } else if (!running_ && queue_.empty()) {
        unavailableUntil_ = now + timeouts_.retryAfter;
        // A search goes to the service (an open connection alone may be an old one).
        auto probe = std::make_shared<Job>(
            [](GCancellable* c) {
              // itemNotFound is a good answer here: it shows that the service replied. Cancelling
              // its own cancellable is how the probe tells work() that it failed.
              if (searchItems({"sorim-probe", std::nullopt}, false, false, c).status ==
                  KeychainStatus::notAvailable)
                g_cancellable_cancel(c);  // still unavailable
            },
            true);
        queue_.push_back(std::move(probe));
        wake_.notify_all();
      }
    }
    return false;
  }
  // The user's own request does not wait behind a probe of a service that may be stuck.
  if (running_ && running_->probe) g_cancellable_cancel(running_->cancellable);
  auto job = std::make_shared<Job>(operation, false);
  queue_.push_back(job);
  wake_.notify_all();
  const double seconds = interactive ? timeouts_.interactive : timeouts_.call;
  ++callsThatWaited_;
  // The deadline includes time spent queued behind other jobs. The predicate reads done under the
  // mutex, so another job's completion does not end this wait.
  if (done_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return job->done; }))
    return true;
  // Too late: the call (and whatever holds the worker) is cancelled and the caller goes on; the
  // operation writes only into what the job owns.
  g_cancellable_cancel(job->cancellable);
  if (running_) g_cancellable_cancel(running_->cancellable);
  resting_ = true;
  unavailableUntil_ = clock_() + timeouts_.retryAfter;
  return false;
}

size_t SecretServiceKeychain::callsThatWaited() const {
  std::lock_guard lock(mutex_);
  return callsThatWaited_;
}

KeychainStatus SecretServiceKeychain::add(const std::string& service, const std::string& account,
                                   const std::string& label, const std::string& secret) {
  // Shared, with the arguments copied into the closure, because the job may outlive this call.
  // After a failed guarded() the constant is returned instead of *status, which the worker may
  // still be writing.
  auto status = std::make_shared<KeychainStatus>(KeychainStatus::notAvailable);
  if (!guarded(false, [=](GCancellable* c) { *status = store(service, account, label, secret, c); }))
    return KeychainStatus::notAvailable;
  return *status;
}

KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
  auto status = std::make_shared<KeychainStatus>(KeychainStatus::notAvailable);
  if (!guarded(false, [=](GCancellable* c) { *status = clear(query, c); }))
    return KeychainStatus::notAvailable;
  return *status;
}

KeychainStatus SecretServiceKeychain::replace(const std::string& service, const std::string& account,
                                       const std::string& label, const std::string& secret) {
  auto status = std::make_shared<KeychainStatus>(KeychainStatus::notAvailable);
  // Both steps form one job, so no other call of this object runs between them and they share one
  // deadline.
  const bool answered = guarded(false, [=](GCancellable* c) {
    // A removal that was cancelled must not go on to store after the caller was told it failed;
    // itemNotFound continues to the store.
    if (clear({service, account}, c) == KeychainStatus::notAvailable && g_cancellable_is_cancelled(c))
      return;
    *status = store(service, account, label, secret, c);
  });
  return answered ? *status : KeychainStatus::notAvailable;
}

KeychainRead SecretServiceKeychain::search(const KeychainQuery& query, bool loadSecret,
                                           bool allowUI) {
  auto result = std::make_shared<KeychainRead>(
      KeychainRead{KeychainStatus::notAvailable, std::nullopt, kResting});
  // Only a read that may prompt gets the interactive deadline and is tried during a rest; find()
  // passes loadSecret false and so uses the short one.
  if (!guarded(loadSecret && allowUI, [=](GCancellable* c) {
        *result = searchItems(query, loadSecret, allowUI, c);
      }))
    return {KeychainStatus::notAvailable, std::nullopt, kResting};
  return *result;
}

KeychainRead SecretServiceKeychain::find(const KeychainQuery& query) {
  return search(query, false, false);
}

KeychainRead SecretServiceKeychain::read(const KeychainQuery& query, bool allowUI) {
  return search(query, true, allowUI);
}

}  // namespace sorim::platform
