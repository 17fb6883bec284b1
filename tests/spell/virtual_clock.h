// Virtual time for blocking waits. Background work spends virtual time with sleepFor, which
// blocks its thread until the clock gets there; a blocking wait (BlockingWait) moves the clock
// from one sleeper's wake-up to the next until its work is done or its deadline comes. Work that
// would finish exactly at the deadline is late. No wait costs real time: only the work's own.
// Example: the server's handler calls clock.sleepFor(8); checker.correctBlocking(..., 6) then
// times out with clock.now() == 6, at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "spell/blocking_wait.h"

namespace sorim::testing {

class VirtualClock final : public BlockingWait {
 public:
  ~VirtualClock() override { release(); }

  double now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Told how far a wait moved the clock, on the waiting thread (e.g. to move a main queue's
  // clock along while a blocking call holds the main thread).
  std::function<void(double)> onMoved;

  // Blocks the calling background thread for `seconds` of virtual time. After release() it
  // returns at once.
  void sleepFor(double seconds) {
    std::unique_lock lock(mutex_);
    if (released_) return;
    const double wakeUp = now_ + seconds;
    const auto entry = wakeUps_.insert(wakeUp);
    moved_.wait(lock, [&] { return released_ || now_ >= wakeUp; });
    wakeUps_.erase(entry);
  }

  // Moves the clock on, waking what falls due: the test's own passing of time, which onMoved
  // is not told of.
  void advance(double seconds) { moveTo(now() + seconds, false); }

  // Lets every sleeper go, and every later sleep end at once: background work left asleep
  // past a deadline can wind down before the test ends.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    moved_.notify_all();
  }

  bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
               double seconds, const std::function<bool()>& done) override {
    const double deadline = now() + seconds;
    // Only against a hang: work that neither finishes nor sleeps on this clock.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      // The work runs in real time until it finishes or falls asleep on the clock.
      if (changed.wait_for(lock, std::chrono::milliseconds(2), done)) return true;
      const auto next = earliestWakeUp();
      if (!next) continue;
      if (*next >= deadline) {
        moveTo(deadline, true);
        return done();
      }
      moveTo(*next, true);
    }
    return done();
  }

 private:
  std::optional<double> earliestWakeUp() const {
    std::lock_guard lock(mutex_);
    if (wakeUps_.empty()) return std::nullopt;
    return *wakeUps_.begin();
  }

  void moveTo(double time, bool tell) {
    double moved = 0;
    {
      std::lock_guard lock(mutex_);
      moved = std::max(0.0, time - now_);
      now_ = std::max(now_, time);
    }
    moved_.notify_all();
    if (tell && moved > 0 && onMoved) onMoved(moved);
  }

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  double now_ = 0;
  std::multiset<double> wakeUps_;
  bool released_ = false;
};

}  // namespace sorim::testing
