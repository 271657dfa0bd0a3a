#include "desktop/ui_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Posts from several threads each wake the UI thread once; one drain runs
// them all, each thread's in its order, and what a task posts runs in the
// same drain.
TEST(UiTaskQueue, DrainRunsEveryPostInOrderWithWhatTheTasksPost) {
  std::atomic<int> wakes{0};
  desktop::UiTaskQueue queue([&] { ++wakes; });
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::pair<int, int>> ran;  // UI thread only: (thread, sequence)
  {
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) queue.post([&ran, t, i] { ran.emplace_back(t, i); });
      });
    }
  }
  EXPECT_EQ(wakes, kThreads * kPerThread);
  queue.post([&] { queue.post([&] { ran.emplace_back(-1, 0); }); });
  queue.drain();

  ASSERT_EQ(ran.size(), std::size_t{kThreads * kPerThread + 1});
  EXPECT_EQ(ran.back(), std::make_pair(-1, 0));
  std::map<int, int> next;
  for (auto [t, i] : ran) {
    if (t < 0) continue;
    EXPECT_EQ(i, next[t]++) << "thread " << t;
  }
  queue.drain();  // nothing left: runs nothing
  EXPECT_EQ(ran.size(), std::size_t{kThreads * kPerThread + 1});
}

// Close drops what waits unrun, destroying it (so what it holds is wiped),
// and every later post without waking anyone.
TEST(UiTaskQueue, CloseDropsWhatWaitsAndLaterPosts) {
  int wakes = 0;
  desktop::UiTaskQueue queue([&] { ++wakes; });
  bool ran = false;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  queue.post([&ran, held] { ran = true; });
  held.reset();
  ASSERT_FALSE(watch.expired());

  queue.close();
  EXPECT_TRUE(watch.expired());
  queue.post([&] { ran = true; });
  queue.drain();
  EXPECT_FALSE(ran);
  EXPECT_EQ(wakes, 1);
}

}  // namespace
