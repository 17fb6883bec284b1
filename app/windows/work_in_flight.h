// What a window process still has to do once its windows are closed: a report on its way and
// the notice that tells how it went. The process ends only when no window is open and nothing
// is in flight. Main thread only.
// Example: auto token = work.begin(); ... token.reset();  // idle again: the idle handler runs
#pragma once

#include <functional>
#include <memory>

namespace sorim {

class WorkInFlight {
 public:
  // Held while the work runs; dropping the last one makes the work idle.
  using Token = std::shared_ptr<void>;

  WorkInFlight() : state_(std::make_shared<State>()) {}

  Token begin() {
    ++state_->running;
    return Token(nullptr, [state = state_](void*) {
      if (--state->running == 0 && state->idle) state->idle();
    });
  }
  bool idle() const { return state_->running == 0; }
  // Runs each time the last token is dropped; empty: nobody is told.
  void setIdleHandler(std::function<void()> handler) { state_->idle = std::move(handler); }

 private:
  struct State {
    int running = 0;
    std::function<void()> idle;
  };
  std::shared_ptr<State> state_;
};

}  // namespace sorim
