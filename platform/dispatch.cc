/*
 * Runs posted and timed work on a GLib main context or in virtual time, and background work on a
 * pool of threads. Each timed task shares an atomic flag with the WorkItem returned for it;
 * cancelling only sets the flag, which the queue checks when the task falls due. In the virtual
 * queue, work sits in a map ordered by due time and runs on the thread that calls advance,
 * runUntilIdle or waitForWork. Queue and pool locks are released before any work runs, so work may
 * post more.
 */
#include "platform/dispatch.h"

#include <glib.h>

#include <cmath>

namespace sorim::platform {

// Does not interrupt work already running, and what the work captured is held until the queue
// discards the task.
void WorkItem::cancel() const {
  if (cancelled_) cancelled_->store(true);
}

bool WorkItem::isCancelled() const { return cancelled_ && cancelled_->load(); }

// ---- GLib ----

namespace {

// Owned by its GSource, which frees it through deleteTask. The flag is null for async work, which
// cannot be cancelled.
struct GLibTask {
  std::function<void()> work;
  std::shared_ptr<std::atomic<bool>> cancelled;
  bool repeat;
};

gboolean runTask(gpointer data) {
  auto* task = static_cast<GLibTask*>(data);
  if (task->cancelled && task->cancelled->load()) return G_SOURCE_REMOVE;
  task->work();
  // Checked again because the work may have cancelled its own item while it ran.
  if (task->repeat && !(task->cancelled && task->cancelled->load())) return G_SOURCE_CONTINUE;
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether the task ran, was cancelled or never came
// due.
void deleteTask(gpointer data) { delete static_cast<GLibTask*>(data); }

}  // namespace

GLibMainQueue::GLibMainQueue(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
      loop_(g_main_loop_new(context_, FALSE)) {}

GLibMainQueue::~GLibMainQueue() {
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void GLibMainQueue::async(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority than timeouts; raised to the same level, posted work is
  // not held back by timers that keep firing.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runTask, new GLibTask{std::move(work), nullptr, false}, deleteTask);
  g_source_attach(source, context_);
  // The context holds its own reference once the source is attached, so only the local one is
  // dropped.
  g_source_unref(source);
}

WorkItem GLibMainQueue::schedule(double seconds, std::function<void()> work, bool repeat) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // Whole milliseconds: 0.25 s gives 250, 0.0004 s gives 0, and a negative delay counts as 0.
  const auto ms = static_cast<guint>(std::max(0.0, std::round(seconds * 1000)));
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, runTask, new GLibTask{std::move(work), cancelled, repeat},
                        deleteTask);
  g_source_attach(source, context_);
  g_source_unref(source);
  return WorkItem(cancelled);
}

WorkItem GLibMainQueue::asyncAfter(double seconds, std::function<void()> work) {
  return schedule(seconds, std::move(work), false);
}

WorkItem GLibMainQueue::repeating(double interval, std::function<void()> work) {
  return schedule(interval, std::move(work), true);
}

double GLibMainQueue::now() const { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

void GLibMainQueue::run() { g_main_loop_run(loop_); }

void GLibMainQueue::quit() { g_main_loop_quit(loop_); }

// ---- Manual, virtual time ----

WorkItem ManualMainQueue::schedule(double delay, std::function<void()> work, double interval) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    // The sequence number keeps posting order among items due together: two posted at time 5 with
    // no delay get keys such as (5, 0) and (5, 1). A negative delay counts as zero.
    items_.emplace(std::make_pair(now_ + std::max(0.0, delay), sequence_++),
                   Item{std::move(work), cancelled, interval});
  }
  posted_.notify_all();
  return WorkItem(cancelled);
}

void ManualMainQueue::async(std::function<void()> work) { schedule(0, std::move(work), 0); }

WorkItem ManualMainQueue::asyncAfter(double seconds, std::function<void()> work) {
  return schedule(seconds, std::move(work), 0);
}

WorkItem ManualMainQueue::repeating(double interval, std::function<void()> work) {
  return schedule(interval, std::move(work), interval);
}

double ManualMainQueue::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualMainQueue::takeDue(double limit, double& when, Item& item) {
  std::lock_guard lock(mutex_);
  while (!items_.empty()) {
    auto first = items_.begin();
    if (first->first.first > limit) return false;
    when = first->first.first;
    item = std::move(first->second);
    items_.erase(first);
    // Cancelled items are dropped without moving the clock.
    if (item.cancelled->load()) continue;
    // The clock never goes back: after pass(10), an item due at 3 runs with the clock still at 10.
    now_ = std::max(now_, when);
    return true;
  }
  return false;
}

void ManualMainQueue::advance(double seconds) {
  const double limit = now() + seconds;
  double when = 0;
  Item item;
  while (takeDue(limit, when, item)) {
    item.work();
    if (item.interval > 0 && !item.cancelled->load()) {
      std::lock_guard lock(mutex_);
      // Counted from the due time, not from the clock, so repeats do not drift. With an interval
      // of 2, advance(5) from 0 runs the work at 2 and 4 and leaves the next at 6.
      items_.emplace(std::make_pair(when + item.interval, sequence_++), std::move(item));
    }
  }
  std::lock_guard lock(mutex_);
  // The work may itself have moved the clock past the limit.
  now_ = std::max(now_, limit);
}

void ManualMainQueue::pass(double seconds) {
  std::lock_guard lock(mutex_);
  now_ += std::max(0.0, seconds);
}

int ManualMainQueue::runUntilIdle() {
  int count = 0;
  double when = 0;
  Item item;
  // The clock is read anew each time round, as work may move it. Missed repeats are all made up:
  // an interval of 2 after pass(5) runs twice. Work that always posts itself again keeps this loop
  // going for ever.
  while (takeDue(now(), when, item)) {
    item.work();
    ++count;
    if (item.interval > 0 && !item.cancelled->load()) {
      std::lock_guard lock(mutex_);
      items_.emplace(std::make_pair(when + item.interval, sequence_++), std::move(item));
    }
  }
  return count;
}

bool ManualMainQueue::waitForWork(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    // Due is judged by the virtual clock, so an item set for later does not end the wait, while
    // one already due ends it at once.
    const bool arrived = posted_.wait_for(lock, timeout, [&] {
      return !items_.empty() && items_.begin()->first.first <= now_;
    });
    if (!arrived) return false;
  }
  // The lock is released by now; takeDue locks the same mutex.
  runUntilIdle();
  return true;
}

size_t ManualMainQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  // Cancelled items stay in the map until they fall due, so they are left out by their flag.
  for (const auto& [when, item] : items_)
    if (!item.cancelled->load()) ++count;
  return count;
}

// ---- Thread pool ----

ThreadPool::ThreadPool(unsigned threads) {
  // At least one thread, or submitted work would never run.
  for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { loop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    // Only stopping_ is set, so the threads empty the queue before they leave, including work
    // submitted by work still running.
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

// Must not be called from work on the pool, since a thread cannot join itself.
void ThreadPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Swapped out so that the dropped work is destroyed after the lock is released; a captured
    // object whose destructor calls submit would otherwise deadlock.
    dropped.swap(work_);
    discarding_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // What the dropped work held is released here, on the caller's thread.
}

void ThreadPool::submit(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (discarding_) return;
    work_.push_back(std::move(work));
  }
  ready_.notify_one();
}

void ThreadPool::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      // An empty queue after the wait means the pool is stopping.
      if (work_.empty()) return;
      work = std::move(work_.front());
      work_.pop_front();
    }
    // An exception that escapes the work ends the process, as nothing on this thread catches it.
    work();
  }
}

}  // namespace sorim::platform
