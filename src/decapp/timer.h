// One-shot timers on a thread of their own: callbacks run in deadline order on
// that thread, and cancelling never waits for a callback that is already
// running (that callback may itself be waiting for a lock the canceller holds).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace decapp {

class TimerService {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;  // 0 is never handed out
  using Callback = std::function<void()>;

  TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;
  // Calls stop().
  ~TimerService();

  // Runs callback on the timer thread at or after deadline. After stop() the
  // callback is dropped and the id is still unique.
  Id schedule(Clock::time_point deadline, Callback callback);
  // Removes a timer that has not started; true when it was removed. Returns
  // at once for a timer that is running or done.
  bool cancel(Id id);
  // Drops every pending timer, waits for a running callback and joins the
  // thread. Must not be called from a callback.
  void stop();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Id nextId_ = 1;
  // Ordered by deadline, then by id so that equal deadlines keep their order.
  std::map<std::pair<Clock::time_point, Id>, Callback> queue_;
  std::unordered_map<Id, Clock::time_point> deadlines_;
  std::thread thread_;  // last: starts after everything above exists
};

}  // namespace decapp
