/*
 * Checks the order in which TimerService runs callbacks, what cancel reports, and how stopping
 * treats pending and running work. Callbacks run on the service's own thread, so the tests learn
 * of them through promises with bounded waits and share results through atomics or a mutex. Cancel
 * must return without waiting for a running callback, while stop and the destructor do wait for
 * it.
 */
#include "decapp/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace decapp {
namespace {

using namespace std::chrono_literals;
using Clock = TimerService::Clock;

// Bounded waits: generous enough for a loaded machine under a sanitizer.
constexpr auto kPatience = 10s;

TEST(VaultTimerTest, RunsCallbacksInDeadlineOrder) {
  TimerService timers;
  std::mutex m;
  std::vector<int> order;
  std::promise<void> allDone;
  // One common base keeps the gaps between deadlines exact, however long the schedule calls take.
  const auto base = Clock::now();
  // The returned callback copies v and refers to the rest. The fourth one fulfils the promise,
  // which may be set only once.
  auto record = [&](int v) {
    return [&, v] {
      std::lock_guard l(m);
      order.push_back(v);
      if (order.size() == 4) allDone.set_value();
    };
  };
  timers.schedule(base + 30ms, record(3));
  timers.schedule(base + 10ms, record(1));
  timers.schedule(base + 20ms, record(2));
  timers.schedule(base + 30ms, record(4));  // same deadline: after the earlier schedule
  ASSERT_EQ(allDone.get_future().wait_for(kPatience), std::future_status::ready);
  std::lock_guard l(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(VaultTimerTest, EarlierDeadlineScheduledLaterStillFiresFirst) {
  TimerService timers;
  std::atomic<bool> lateRan{false};
  std::promise<void> early;
  // If the thread kept sleeping until this first deadline, the five-millisecond timer would miss
  // the bounded wait below.
  timers.schedule(Clock::now() + 1h, [&] { lateRan = true; });
  timers.schedule(Clock::now() + 5ms, [&] { early.set_value(); });
  ASSERT_EQ(early.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(lateRan);
}

TEST(VaultTimerTest, CancelledTimerNeverRuns) {
  TimerService timers;
  std::atomic<int> runs{0};
  const auto id = timers.schedule(Clock::now() + 20ms, [&] { ++runs; });
  // Cancel returns true only when it removes a pending timer, so a second call gives false; 0 is
  // not the id of a timer here.
  EXPECT_TRUE(timers.cancel(id));
  EXPECT_FALSE(timers.cancel(id));
  EXPECT_FALSE(timers.cancel(0));
  // A later timer proves the thread has passed the cancelled deadline.
  std::promise<void> after;
  timers.schedule(Clock::now() + 40ms, [&] { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(runs, 0);
}

// The vault stops its timer while holding its state lock, and the expiry
// callback may be blocked on that very lock: cancel must not wait for it.
TEST(VaultTimerTest, CancelDoesNotWaitForRunningCallbackBlockedOnCallersLock) {
  TimerService timers;
  std::mutex state;
  std::promise<void> entered;
  std::atomic<bool> gotLock{false};
  // Taken before scheduling, so the callback is certain to block on the lock once it has signalled
  // its entry.
  std::unique_lock held(state);
  const auto id = timers.schedule(Clock::now(), [&] {
    entered.set_value();
    std::lock_guard l(state);
    gotLock = true;
  });
  ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
  auto cancelled = std::async(std::launch::async, [&] { return timers.cancel(id); });
  ASSERT_EQ(cancelled.wait_for(kPatience), std::future_status::ready) << "cancel blocked";
  // The callback has already started, so there is nothing left to cancel.
  EXPECT_FALSE(cancelled.get());
  // Must come before stop, which waits for the callback, which in turn waits for this lock.
  held.unlock();
  timers.stop();  // waits for the callback, which can now finish
  EXPECT_TRUE(gotLock);
}

TEST(VaultTimerTest, CallbackMayScheduleAndCancel) {
  TimerService timers;
  std::promise<void> second;
  TimerService::Id self = 0;
  std::mutex m;
  {
    // Held until self is assigned; the callback takes the same lock first and so cannot read the
    // id too early.
    std::lock_guard l(m);
    self = timers.schedule(Clock::now(), [&] {
      std::lock_guard l2(m);
      EXPECT_FALSE(timers.cancel(self));  // already running
      timers.schedule(Clock::now() + 1ms, [&] { second.set_value(); });
    });
  }
  ASSERT_EQ(second.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(VaultTimerTest, StopDropsPendingTimersAndWaitsForRunningOne) {
  std::atomic<int> pendingRuns{0};
  std::atomic<bool> finished{false};
  std::promise<void> entered;
  {
    TimerService timers;
    timers.schedule(Clock::now(), [&] {
      entered.set_value();
      // Keeps the callback busy while the scope ends; finished is true afterwards only if the
      // destructor waited.
      std::this_thread::sleep_for(30ms);
      finished = true;
    });
    timers.schedule(Clock::now() + 1h, [&] { ++pendingRuns; });
    ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
  }  // destructor: stop and join
  EXPECT_TRUE(finished);
  EXPECT_EQ(pendingRuns, 0);
}

TEST(VaultTimerTest, ScheduleAfterStopIsDropped) {
  TimerService timers;
  timers.stop();
  std::atomic<int> runs{0};
  const auto a = timers.schedule(Clock::now(), [&] { ++runs; });
  const auto b = timers.schedule(Clock::now(), [&] { ++runs; });
  // Dropped timers still get distinct ids, and cancelling one reports false.
  EXPECT_NE(a, b);
  EXPECT_FALSE(timers.cancel(a));
  timers.stop();  // twice is harmless
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace decapp
