// Change callbacks of an observable model: a view subscribes and redraws when the model calls
// notify(). Main thread only.
// Example: auto token = model.observers().subscribe([&] { view.render(); });
#pragma once

#include <functional>
#include <map>

namespace sorim {

class Observers {
 public:
  using Token = int;
  Token subscribe(std::function<void()> callback) {
    callbacks_[++last_] = std::move(callback);
    return last_;
  }
  void unsubscribe(Token token) { callbacks_.erase(token); }
  void notify() {
    // A callback may subscribe or unsubscribe: walk a copy.
    const auto callbacks = callbacks_;
    for (const auto& [token, callback] : callbacks) callback();
  }

 private:
  Token last_ = 0;
  std::map<Token, std::function<void()>> callbacks_;
};

}  // namespace sorim
