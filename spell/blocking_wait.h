// How a blocking call waits for the background work it started: until the work is done or a
// number of seconds have passed. The real one waits on the condition variable in real time;
// tests pass one in virtual time, so that a deadline shows without being waited out.
// Example: wait.waitFor(lock, changed, 6, [&] { return box.outcome.has_value(); }).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sorim {

class BlockingWait {
 public:
  virtual ~BlockingWait() = default;
  // Called with `lock` held and returns with it held, as condition_variable::wait_for does;
  // `changed` is notified whenever `done` may have become true. Returns done() at the end:
  // false means the seconds ran out first.
  virtual bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                       double seconds, const std::function<bool()>& done) = 0;
};

// The wait in real time.
class RealTimeWait final : public BlockingWait {
 public:
  bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
               double seconds, const std::function<bool()>& done) override {
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), done);
  }
};

}  // namespace sorim
