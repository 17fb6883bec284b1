/*
 * Runs closures on an fcitx5 event loop, either as soon as the loop gets to them or after a delay.
 * async goes through the dispatcher; asyncAfter and repeating go through schedule, which keeps one
 * loop time event per call in timers_. The WorkItem it returns is built on the same atomic flag
 * the event tests before running its work. timers_ and running_ have no lock, so timers belong on
 * the loop's thread, and async is the way in from other threads.
 */
#include "platform/fcitx5_dispatch.h"

#include <fcitx-utils/event.h>
#include <fcitx-utils/eventdispatcher.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace sorim::platform {

// Owns the loop event; finished means it will not fire again, so collect may drop it.
struct Fcitx5MainQueue::Timer {
  std::unique_ptr<fcitx::EventSourceTime> source;
  std::shared_ptr<std::atomic<bool>> cancelled;
  bool finished = false;
};

namespace {

// How late a timer may fire, in microseconds: the loop's default (0) lets it coalesce wake-ups
// up to a quarter of a second, which the indicator's timing would show.
constexpr uint64_t kAccuracy = 1000;

uint64_t microseconds(double seconds) {
  // 0.9 becomes 900000. Negative delays become 0, because casting a negative double to an unsigned
  // type is undefined.
  return static_cast<uint64_t>(std::max(0.0, std::round(seconds * 1e6)));
}

}  // namespace

Fcitx5MainQueue::Fcitx5MainQueue(fcitx::EventLoop& loop)
    : loop_(loop),
      dispatcher_(std::make_unique<fcitx::EventDispatcher>()),
      alive_(std::make_shared<bool>(true)) {
  dispatcher_->attach(&loop_);
}

Fcitx5MainQueue::~Fcitx5MainQueue() {
  alive_.reset();
  for (auto& [id, timer] : timers_) timer->cancelled->store(true);
  timers_.clear();
  dispatcher_->detach();
}

void Fcitx5MainQueue::async(std::function<void()> work) {
  // The dispatcher keeps the order of what it is given, from any thread.
  dispatcher_->schedule([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
    if (!alive.expired()) work();
  });
}

WorkItem Fcitx5MainQueue::schedule(double seconds, std::function<void()> work, bool repeat) {
  collect();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto timer = std::make_unique<Timer>();
  timer->cancelled = cancelled;
  // Stays valid after the move into timers_: the map takes the pointer, and the Timer itself does
  // not move.
  Timer* raw = timer.get();
  const uint64_t interval = microseconds(seconds);
  timer->source = loop_.addTimeEvent(
      CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + interval, kAccuracy,
      [this, raw, interval, repeat, work = std::move(work)](fcitx::EventSourceTime* source, uint64_t) {
        if (raw->cancelled->load()) {
          raw->finished = true;
          return true;
        }
        // Work may call schedule, whose collect would otherwise destroy the closure being
        // executed.
        running_ = raw;
        work();
        running_ = nullptr;
        // The work may have cancelled its own timer.
        if (repeat && !raw->cancelled->load()) {
          // Re-armed after the work returns, so the work's own duration adds to the period.
          source->setNextInterval(interval);
          source->setOneShot();
        } else {
          raw->finished = true;
        }
        return true;
      });
  timers_.emplace(nextTimer_++, std::move(timer));
  return WorkItem(cancelled);
}

void Fcitx5MainQueue::collect() {
  std::erase_if(timers_, [this](const auto& entry) {
    const Timer& timer = *entry.second;
    return &timer != running_ && (timer.finished || timer.cancelled->load());
  });
}

WorkItem Fcitx5MainQueue::asyncAfter(double seconds, std::function<void()> work) {
  return schedule(seconds, std::move(work), false);
}

WorkItem Fcitx5MainQueue::repeating(double interval, std::function<void()> work) {
  return schedule(interval, std::move(work), true);
}

double Fcitx5MainQueue::now() const {
  return static_cast<double>(fcitx::now(CLOCK_MONOTONIC)) / 1e6;
}

}  // namespace sorim::platform
