// An in-process notification centre: observers register for a name and are called, on the
// posting thread, whenever it is posted. Observers hold their owner weakly: once the owner is
// gone its observers are dropped and never called.
// Example: center.addObserver("SorimUpdaterChanged", window, [] { refresh(); });
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorim::platform {

class NotificationCenter {
 public:
  void addObserver(std::string name, std::weak_ptr<void> owner, std::function<void()> callback);
  void post(const std::string& name);
  // Observers of the name whose owners are still alive.
  size_t observerCount(const std::string& name);

 private:
  struct Observer {
    std::string name;
    std::weak_ptr<void> owner;
    std::function<void()> callback;
  };
  std::mutex mutex_;
  std::vector<Observer> observers_;
};

}  // namespace sorim::platform
