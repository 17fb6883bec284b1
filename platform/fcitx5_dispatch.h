// The main queue on Fcitx5's event loop, for code hosted inside the Fcitx5 daemon: timers are
// the loop's time events and work handed over from other threads arrives through an event
// dispatcher attached to the loop, so everything the queue runs runs on the loop's thread.
// Example: Fcitx5MainQueue main(instance->eventLoop()); main.asyncAfter(0.9, hide).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/dispatch.h"

namespace fcitx {
class EventLoop;
class EventDispatcher;
class EventSourceTime;
}  // namespace fcitx

namespace sorim::platform {

class Fcitx5MainQueue : public MainQueue {
 public:
  // The loop must outlive the queue. Work still pending when the queue is destroyed never runs.
  explicit Fcitx5MainQueue(fcitx::EventLoop& loop);
  ~Fcitx5MainQueue() override;
  Fcitx5MainQueue(const Fcitx5MainQueue&) = delete;
  Fcitx5MainQueue& operator=(const Fcitx5MainQueue&) = delete;

  void async(std::function<void()> work) override;
  WorkItem asyncAfter(double seconds, std::function<void()> work) override;
  WorkItem repeating(double interval, std::function<void()> work) override;
  double now() const override;

 private:
  struct Timer;
  WorkItem schedule(double seconds, std::function<void()> work, bool repeat);
  // Drops the time events that fired for the last time or were cancelled, except the one
  // running now (an event is never destroyed inside its own callback).
  void collect();

  fcitx::EventLoop& loop_;
  std::unique_ptr<fcitx::EventDispatcher> dispatcher_;
  // Work handed over with async holds this weakly: after the queue is gone it does nothing.
  std::shared_ptr<bool> alive_;
  uint64_t nextTimer_ = 0;
  std::map<uint64_t, std::unique_ptr<Timer>> timers_;
  const Timer* running_ = nullptr;
};

}  // namespace sorim::platform
