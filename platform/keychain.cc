/*
 * Keeps the items in two ways: in a mutex-guarded multimap in memory, and through libsecret's
 * blocking calls. On the libsecret side add, remove, replace and search hand a lambda to guarded,
 * which either refuses it or runs it through withWatchdog, where a second thread cancels it at the
 * deadline. The lambda calls store, clear or searchItems, which turn libsecret's results into a
 * KeychainStatus. Each method presets notAvailable, so a refused call already has its answer. The
 * mutex there covers only unavailableUntil_ and is not held while libsecret works.
 */
#include "platform/keychain.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace sorim::platform {

KeychainStatus Keychain::replace(const std::string& service, const std::string& account,
                          const std::string& label, const std::string& secret) {
  // The status is dropped because a first save gives itemNotFound here and the add must still run.
  remove({service, account});
  return add(service, account, label, secret);
}

// ---- memory ----

KeychainStatus MemoryKeychain::add(const std::string& service, const std::string& account,
                            const std::string& label, const std::string& secret) {
  std::lock_guard lock(mutex_);
  // The multimap keeps duplicates: adding the same service and account twice leaves two items, and
  // count then gives 2.
  items_.emplace(std::make_pair(service, account), Item{label, secret});
  return KeychainStatus::success;
}

KeychainStatus MemoryKeychain::remove(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  // The change in size tells whether anything matched. Without an account all items of the service
  // go: three of them give success, and a second call gives itemNotFound.
  const size_t before = items_.size();
  std::erase_if(items_, [&](const auto& entry) {
    return entry.first.first == query.service &&
           (!query.account || entry.first.second == *query.account);
  });
  return items_.size() < before ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

// locked_ plays no part here, so a locked item is still found; data stays empty even on success.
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
    // Tested only after a match, so a missing item gives itemNotFound even while locked. With
    // allowUI the secret is returned and locked_ stays set.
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

// The caller owns the table and must unref it. The keys are literals and are not freed; the values
// are copies that the table frees. Without an account that attribute is left out, so items of any
// account match.
GHashTable* attributesOf(const KeychainQuery& query) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attributes, const_cast<char*>("service"), g_strdup(query.service.c_str()));
  if (query.account)
    g_hash_table_insert(attributes, const_cast<char*>("account"), g_strdup(query.account->c_str()));
  return attributes;
}

// Runs f(cancellable) and cancels it when it takes longer than the timeout; true when it was
// cancelled so.
template <typename F>
bool withWatchdog(double seconds, F&& f) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool fired = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate handles an operation that ends before this wait begins: done is already true
    // and the wait returns at once. It also ignores spurious wake-ups.
    if (!finished.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; })) {
      fired = true;
      g_cancellable_cancel(cancellable);
    }
  });
  f(cancellable);
  {
    // Setting done under the mutex keeps the change from falling between the watchdog's check and
    // its sleep, where the notification would be lost and the full timeout waited out.
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  // Join before the unref and before reading fired, since the thread uses the cancellable and
  // writes fired.
  watchdog.join();
  g_object_unref(cancellable);
  return fired;
}

// Takes ownership of the error and frees it, so the message is copied out first. The fallback
// serves when there is no error or it has no text.
std::string describe(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string message = error->message ? error->message : fallback;
  g_error_free(error);
  return message;
}

// Returns a reference the caller must unref, or null with the reason in message. The open session
// is what secrets are later transferred through.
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

// False without an error means that nothing matched, which is kept apart from a failed call.
KeychainStatus clear(const KeychainQuery& query, GCancellable* cancellable) {
  GHashTable* attributes = attributesOf(query);
  GError* error = nullptr;
  const gboolean removed = secret_password_clearv_sync(&kSchema, attributes, cancellable, &error);
  g_hash_table_unref(attributes);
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
  // Unlocking may prompt, so it is requested only when the secret is wanted and UI is allowed;
  // find therefore never asks for it.
  if (loadSecret && allowUI) flags |= SECRET_SEARCH_UNLOCK;
  GHashTable* attributes = attributesOf(query);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(service, &kSchema, attributes,
                                            static_cast<SecretSearchFlags>(flags), cancellable,
                                            &error);
  g_hash_table_unref(attributes);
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
    // Only the first match is used. It can still be locked here, when unlocking was not requested
    // or did not happen, and then counts as interactionNotAllowed rather than missing.
    SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    if (!value) {
      result.status = KeychainStatus::interactionNotAllowed;
      result.message = "잠긴 키체인";
    } else {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      result.status = KeychainStatus::success;
      result.data = std::string(bytes, length);
      secret_value_unref(value);
    }
  }
  // The list owns a reference to each item, so both go together; an empty or failed search leaves
  // null, which is a valid empty list.
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return result;
}

}  // namespace

double SecretServiceKeychain::steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sets only the call deadline; the interactive deadline and the retry period keep their defaults
// of 300 and 60 seconds.
SecretServiceKeychain::SecretServiceKeychain(double timeoutSeconds)
    : SecretServiceKeychain(SecretServiceTimeouts{.call = timeoutSeconds}, steadySeconds) {}

SecretServiceKeychain::SecretServiceKeychain(SecretServiceTimeouts timeouts, Clock clock)
    : timeouts_(timeouts), clock_(std::move(clock)) {}

template <typename F>
bool SecretServiceKeychain::guarded(bool interactive, F&& operation) {
  // The user asked for this one: it is tried even while the service counts as unavailable.
  if (!interactive) {
    std::lock_guard lock(mutex_);
    // Returns before the operation runs, so the caller's preset result stands.
    if (clock_() < unavailableUntil_) return false;
  }
  const bool timedOut =
      withWatchdog(interactive ? timeouts_.interactive : timeouts_.call, operation);
  if (timedOut) {
    std::lock_guard lock(mutex_);
    // An interactive timeout starts the period too. With retryAfter 60, a timeout noted at clock
    // 100 refuses non-interactive calls until 160; at 160 exactly they run again.
    unavailableUntil_ = clock_() + timeouts_.retryAfter;
  }
  return true;
}

KeychainStatus SecretServiceKeychain::add(const std::string& service, const std::string& account,
                                   const std::string& label, const std::string& secret) {
  KeychainStatus status = KeychainStatus::notAvailable;
  guarded(false, [&](GCancellable* c) { status = store(service, account, label, secret, c); });
  return status;
}

KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
  KeychainStatus status = KeychainStatus::notAvailable;
  guarded(false, [&](GCancellable* c) { status = clear(query, c); });
  return status;
}

KeychainStatus SecretServiceKeychain::replace(const std::string& service, const std::string& account,
                                       const std::string& label, const std::string& secret) {
  KeychainStatus status = KeychainStatus::notAvailable;
  // Both steps share one deadline here, unlike in the base class: if clearing takes 3 of 5
  // seconds, storing has 2 left.
  guarded(false, [&](GCancellable* c) {
    // Stops only when the deadline has passed. After itemNotFound, or a failure without
    // cancellation, the store is still tried and its status is the result.
    if (clear({service, account}, c) == KeychainStatus::notAvailable && g_cancellable_is_cancelled(c))
      return;
    status = store(service, account, label, secret, c);
  });
  return status;
}

KeychainRead SecretServiceKeychain::search(const KeychainQuery& query, bool loadSecret,
                                           bool allowUI) {
  // kResting is seen only when guarded refuses the call; otherwise searchItems replaces the whole
  // result.
  KeychainRead result{KeychainStatus::notAvailable, std::nullopt, kResting};
  guarded(loadSecret && allowUI, [&](GCancellable* c) {
    result = searchItems(query, loadSecret, allowUI, c);
  });
  return result;
}

KeychainRead SecretServiceKeychain::find(const KeychainQuery& query) {
  return search(query, false, false);
}

KeychainRead SecretServiceKeychain::read(const KeychainQuery& query, bool allowUI) {
  return search(query, true, allowUI);
}

}  // namespace sorim::platform
