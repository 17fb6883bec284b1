// The main queue, timers and background work that the application stands on. Everything that
// touches shared state runs on the main queue; background tasks hand their results back to it.
// Example: queue.asyncAfter(60, check) returns a WorkItem; item.cancel() before it fires means
// check never runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace sorim::platform {

// A handle to delayed or repeating work. Cancelling stops it from running (again); copies share
// the same work. A default-constructed item refers to nothing.
class WorkItem {
 public:
  WorkItem() = default;
  void cancel() const;
  bool isCancelled() const;

 private:
  friend class GLibMainQueue;
  friend class ManualMainQueue;
  friend class Fcitx5MainQueue;
  explicit WorkItem(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs work on the main queue soon, after work posted before it. Callable from any thread.
  virtual void async(std::function<void()> work) = 0;
  // Runs work once after the delay (seconds), unless cancelled first.
  virtual WorkItem asyncAfter(double seconds, std::function<void()> work) = 0;
  // Runs work every interval (seconds), first after one interval, until cancelled.
  virtual WorkItem repeating(double interval, std::function<void()> work) = 0;
  // Seconds on this queue's monotonic clock.
  virtual double now() const = 0;
};

// The real main queue: a GLib main context and its loop.
class GLibMainQueue : public MainQueue {
 public:
  // Uses the given context, or the default main context when null.
  explicit GLibMainQueue(GMainContext* context = nullptr);
  ~GLibMainQueue() override;

  void async(std::function<void()> work) override;
  WorkItem asyncAfter(double seconds, std::function<void()> work) override;
  WorkItem repeating(double interval, std::function<void()> work) override;
  double now() const override;

  // Runs the loop until quit() is called (from any thread or from work on the queue).
  void run();
  void quit();

 private:
  WorkItem schedule(double seconds, std::function<void()> work, bool repeat);

  GMainContext* context_;
  GMainLoop* loop_;
};

// A queue in virtual time for tests: nothing runs until the test advances the clock or asks
// for the work that is due.
class ManualMainQueue : public MainQueue {
 public:
  void async(std::function<void()> work) override;
  WorkItem asyncAfter(double seconds, std::function<void()> work) override;
  WorkItem repeating(double interval, std::function<void()> work) override;
  double now() const override;

  // Runs, in time order, everything due up to now + seconds, moving the clock to each item's
  // time, and finally to now + seconds. Work scheduled meanwhile runs too when it falls due.
  void advance(double seconds);
  // Moves the clock on by seconds and runs nothing, as when the main thread is held up (a
  // blocking call): what fell due meanwhile runs at the next advance or runUntilIdle.
  void pass(double seconds);
  // Runs everything due now, including work that it posts. Returns the number of items run.
  int runUntilIdle();
  // Waits (up to the timeout, in real time) until work is posted from another thread, then
  // runs what is due. False when nothing arrived in time.
  bool waitForWork(std::chrono::milliseconds timeout);
  // Items scheduled and not yet run or cancelled.
  size_t pendingCount() const;

 private:
  struct Item {
    std::function<void()> work;
    std::shared_ptr<std::atomic<bool>> cancelled;
    double interval;  // 0: one-shot
  };
  WorkItem schedule(double delay, std::function<void()> work, double interval);
  // Takes the earliest item due at or before the limit; false when there is none.
  bool takeDue(double limit, double& when, Item& item);

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  double now_ = 0;
  uint64_t sequence_ = 0;
  std::map<std::pair<double, uint64_t>, Item> items_;
};

// A small pool of background threads. Work runs off the main queue; its result comes back with
// the main queue's async, so a late result is delivered on the main queue like any other work.
class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads = 2);
  // Finishes the work already submitted, then joins the threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> work);

  // For a process on its way out: drops the work not yet started, waits for the work running
  // now, and joins the threads. Work submitted afterwards never runs. Idempotent.
  void stop();

  // Runs work in the background and then completion(result) on the main queue.
  template <typename Work, typename Completion>
  void run(MainQueue& main, Work work, Completion completion) {
    submit([&main, work = std::move(work), completion = std::move(completion)]() mutable {
      auto result = work();
      main.async([completion = std::move(completion), result = std::move(result)]() mutable {
        completion(std::move(result));
      });
    });
  }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  bool discarding_ = false;  // after stop()
  std::vector<std::thread> threads_;
};

}  // namespace sorim::platform
