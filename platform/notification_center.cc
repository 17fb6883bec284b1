/*
 * Keeps observers in one list under a mutex and calls the matching ones in the order they were
 * added. Expired owners are purged when a name is posted or counted, not when an observer is
 * added.
 */
#include "platform/notification_center.h"

#include <algorithm>

namespace sorim::platform {

void NotificationCenter::addObserver(std::string name, std::weak_ptr<void> owner,
                                     std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  observers_.push_back({std::move(name), std::move(owner), std::move(callback)});
}

void NotificationCenter::post(const std::string& name) {
  // Call outside the lock so that an observer may add observers or post again.
  std::vector<std::pair<std::shared_ptr<void>, std::function<void()>>> calls;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const Observer& o) { return o.owner.expired(); });
    for (const auto& o : observers_) {
      if (o.name != name) continue;
      // The locked pointer keeps the owner alive until the calls are over, even if its last other
      // reference goes meanwhile. An observer added by a callback first hears the next post.
      if (auto alive = o.owner.lock()) calls.emplace_back(std::move(alive), o.callback);
    }
  }
  for (auto& [owner, callback] : calls) callback();
}

size_t NotificationCenter::observerCount(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [](const Observer& o) { return o.owner.expired(); });
  return static_cast<size_t>(std::count_if(observers_.begin(), observers_.end(),
                                           [&](const Observer& o) { return o.name == name; }));
}

}  // namespace sorim::platform
