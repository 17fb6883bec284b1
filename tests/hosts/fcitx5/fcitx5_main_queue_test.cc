// The main queue on Fcitx5's event loop: timers in the order of their times, work handed over
// from other threads in the order it was posted and on the loop's thread, cancellation before
// and during a run.
#include <fcitx-utils/event.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/fcitx5_dispatch.h"

namespace sorim::platform {
namespace {

TEST(Fcitx5MainQueue, RunsTimersAndHandOversInOrderOnTheLoopThread) {
  fcitx::EventLoop loop;
  std::vector<std::string> ran;
  int repeats = 0;
  bool handedOver = false;
  bool handOverOnLoop = false;
  {
    Fcitx5MainQueue main(loop);
    const auto loopThread = std::this_thread::get_id();
    auto finish = [&] {
      const bool late = std::find(ran.begin(), ran.end(), "late") != ran.end();
      if (repeats == 3 && late && handedOver) loop.exit();
    };
    // Scheduled out of order; they run in the order of their times.
    main.asyncAfter(0.2, [&] {
      ran.push_back("late");
      finish();
    });
    main.asyncAfter(0.05, [&] { ran.push_back("early"); });
    WorkItem never = main.asyncAfter(0.01, [&] { ran.push_back("cancelled"); });
    never.cancel();
    // A repeating timer that stops itself on its third run.
    WorkItem repeating;
    repeating = main.repeating(0.01, [&] {
      if (++repeats == 3) repeating.cancel();
      finish();
    });
    // Work handed over from a thread pool arrives on the loop's thread, in posting order.
    ThreadPool pool(1);
    pool.run(
        main, [] { return std::string("handed over"); },
        [&](std::string result) {
          handOverOnLoop = std::this_thread::get_id() == loopThread;
          handedOver = true;
          ran.push_back(result);
          finish();
        });
    std::thread poster([&] {
      for (int i = 0; i < 50; ++i) main.async([&, i] { ran.push_back("post " + std::to_string(i)); });
    });
    poster.join();
    loop.exec();
    pool.stop();
  }
  ASSERT_GE(ran.size(), 53u);
  EXPECT_EQ(repeats, 3);
  EXPECT_TRUE(handOverOnLoop);
  std::vector<std::string> posts;
  for (const auto& entry : ran) {
    if (entry.starts_with("post ")) posts.push_back(entry);
  }
  ASSERT_EQ(posts.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(posts[static_cast<size_t>(i)], "post " + std::to_string(i));
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "handed over"), 1);
  // The timers in the order of their times, whatever the order they were scheduled in.
  const auto early = std::find(ran.begin(), ran.end(), "early");
  const auto late = std::find(ran.begin(), ran.end(), "late");
  ASSERT_NE(early, ran.end());
  ASSERT_NE(late, ran.end());
  EXPECT_LT(early, late);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "cancelled"), 0);
}

TEST(Fcitx5MainQueue, WorkPendingWhenTheQueueGoesNeverRuns) {
  fcitx::EventLoop loop;
  bool ran = false;
  {
    Fcitx5MainQueue main(loop);
    main.async([&] { ran = true; });
    main.asyncAfter(0, [&] { ran = true; });
  }
  auto stop = loop.addTimeEvent(CLOCK_MONOTONIC, fcitx::now(CLOCK_MONOTONIC) + 20000, 0,
                                [&](fcitx::EventSourceTime*, uint64_t) {
                                  loop.exit();
                                  return true;
                                });
  loop.exec();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace sorim::platform
