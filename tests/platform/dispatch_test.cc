/*
 * Posts closures to main-thread queues and a thread pool, then checks what ran, in what order and
 * at what time. On a ManualMainQueue, posted work waits until the test calls runUntilIdle, advance
 * or waitForWork, so long delays pass in virtual time. The closures record into locals captured by
 * reference, and the checks read those locals after each step.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <string>

namespace sorim::platform {
namespace {

TEST(ManualMainQueueTest, RunsDelayedWorkInVirtualTimeOrder) {
  ManualMainQueue queue;
  std::string log;
  queue.asyncAfter(2, [&] { log += "b"; });
  queue.asyncAfter(1, [&] { log += "a"; });
  queue.async([&] { log += "now"; });
  // Just the undelayed item is due while the clock stands at 0, so the count is 1 and the items
  // for 1 and 2 stay queued.
  EXPECT_EQ(queue.runUntilIdle(), 1);
  EXPECT_EQ(log, "now");
  queue.advance(1.5);
  EXPECT_EQ(log, "nowa");
  EXPECT_DOUBLE_EQ(queue.now(), 1.5);
  // 1.5 + 0.5 lands exactly on 2, so work counts as due at its time, not just after it.
  queue.advance(0.5);
  EXPECT_EQ(log, "nowab");
}

TEST(ManualMainQueueTest, AHeldUpMainThreadRunsWhatFellDueAfterwards) {
  ManualMainQueue queue;
  std::string log;
  queue.asyncAfter(1, [&] { log += "a"; });
  queue.asyncAfter(3, [&] { log += "b"; });
  // pass moves the clock to 2 without running anything, which leaves "a" overdue by 1.
  queue.pass(2);
  EXPECT_EQ(log, "");
  EXPECT_DOUBLE_EQ(queue.now(), 2);
  // Work posted while held up comes after what fell due before it.
  queue.async([&] { log += "c"; });
  queue.runUntilIdle();
  EXPECT_EQ(log, "ac");
  EXPECT_DOUBLE_EQ(queue.now(), 2);  // the clock never goes back to the work's time
  queue.advance(1);
  EXPECT_EQ(log, "acb");
}

TEST(ManualMainQueueTest, CancelledWorkNeverRuns) {
  ManualMainQueue queue;
  bool ran = false;
  const WorkItem item = queue.asyncAfter(10, [&] { ran = true; });
  EXPECT_EQ(queue.pendingCount(), 1u);
  item.cancel();
  EXPECT_TRUE(item.isCancelled());
  queue.advance(60);
  EXPECT_FALSE(ran);
  EXPECT_EQ(queue.pendingCount(), 0u);
  WorkItem{}.cancel();  // a handle to nothing is harmless
}

TEST(ManualMainQueueTest, RepeatingTimerFiresEveryIntervalUntilCancelled) {
  ManualMainQueue queue;
  std::vector<double> fired;
  WorkItem timer;
  // The closure captures timer by reference and reads it when it fires, by which time the
  // assignment is done. Firing starts after one full interval, and now() gives each due time, not
  // the end of the advance. 200 has room for six firings, so stopping at three proves the cancel.
  timer = queue.repeating(30, [&] {
    fired.push_back(queue.now());
    if (fired.size() == 3) timer.cancel();  // a timer may stop itself
  });
  queue.advance(200);
  EXPECT_EQ(fired, (std::vector<double>{30, 60, 90}));
}

TEST(ManualMainQueueTest, WorkScheduledByWorkRunsWhenDue) {
  ManualMainQueue queue;
  std::string log;
  queue.asyncAfter(60, [&] {
    log += "check;";
    // The delay counts from the clock when the outer work runs, so this falls due at 60 + 3600 =
    // 3660.
    queue.asyncAfter(3600, [&] { log += "again;"; });
  });
  queue.advance(60);
  EXPECT_EQ(log, "check;");
  queue.advance(3600);
  EXPECT_EQ(log, "check;again;");
}

TEST(ThreadPoolTest, ResultsHopBackToTheMainQueue) {
  ManualMainQueue main;
  ThreadPool pool(2);
  std::thread::id workerThread;
  std::optional<int> result;
  pool.run(
      main,
      [&] {
        workerThread = std::this_thread::get_id();
        return 42;
      },
      [&](int value) { result = value; });
  // This limit is real time, since the pool runs on real threads.
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  EXPECT_EQ(result, 42);  // delivered by the main queue, on this thread
  EXPECT_NE(workerThread, std::this_thread::get_id());
}

TEST(GLibMainQueueTest, RunsPostedWorkInOrderAndQuits) {
  GMainContext* context = nullptr;  // the default context, owned by this test thread
  GLibMainQueue queue(context);
  std::string log;
  queue.async([&] { log += "1"; });
  queue.async([&] { log += "2"; });
  const WorkItem cancelled = queue.asyncAfter(0, [&] { log += "never"; });
  cancelled.cancel();
  // run() blocks until quit is called, so the last item has to end the loop.
  queue.asyncAfter(0, [&] {
    log += "3";
    queue.quit();
  });
  queue.run();
  EXPECT_EQ(log, "123");
}

}  // namespace
}  // namespace sorim::platform
