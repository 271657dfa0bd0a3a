#include "desktop/call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Calls run one at a time in order; beyond the bound a call is refused at
// once; close drops the waiting calls unrun (their captures destroyed) and
// waits for the running one.
TEST(CallQueue, BoundsTheWaitingAndDropsThemOnClose) {
  desktop::CallQueue queue(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::vector<int> ran;
  std::function<void()> first = [&] {
    started.set_value();
    released.wait();
    ran.push_back(0);
  };
  ASSERT_TRUE(queue.tryPush(first));
  started.get_future().wait();  // running, so no longer waiting

  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  for (int i = 1; i <= 2; ++i) {
    std::function<void()> job = [&ran, i, captured] { ran.push_back(i); };
    EXPECT_TRUE(queue.tryPush(job));
  }
  captured.reset();
  std::function<void()> extra = [&ran] { ran.push_back(3); };
  EXPECT_FALSE(queue.tryPush(extra));
  EXPECT_TRUE(static_cast<bool>(extra));  // a refused call is left to the caller

  std::thread closer([&] { queue.close(); });
  while (!watch.expired()) std::this_thread::yield();  // the waiting calls are gone
  release.set_value();
  closer.join();
  EXPECT_EQ(ran, std::vector<int>{0});
  std::function<void()> late = [] {};
  EXPECT_FALSE(queue.tryPush(late));
}

TEST(CallQueue, RunsCallsInOrder) {
  std::vector<int> ran;
  {
    desktop::CallQueue queue(8);
    for (int i = 0; i < 5; ++i) {
      std::function<void()> job = [&ran, i] { ran.push_back(i); };
      while (!queue.tryPush(job)) std::this_thread::yield();
    }
    std::promise<void> done;
    std::function<void()> last = [&] { done.set_value(); };
    while (!queue.tryPush(last)) std::this_thread::yield();
    done.get_future().wait();
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
