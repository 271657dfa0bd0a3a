// CallQueue: runs page calls one after another on a thread of its own, with a
// bound on how many may wait. A call beyond the bound is refused at once, so
// a page cannot make the program hold any number of calls (and their
// arguments). close() drops the waiting calls unrun (destroying them, which
// wipes what they hold) and waits only for the one running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace desktop {

// Decryptions run one at a time in the vault; this many more may wait.
inline constexpr std::size_t kMaxWaitingDecryptions = 4;
inline constexpr std::size_t kMaxWaitingQuickCalls = 64;

class CallQueue {
 public:
  explicit CallQueue(std::size_t maxWaiting) : maxWaiting_(maxWaiting) {}
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;
  ~CallQueue() { close(); }

  // False, leaving job untouched, when maxWaiting calls already wait or the
  // queue is closed. The thread starts with the first call.
  bool tryPush(std::function<void()>& job);
  void close();

 private:
  void loop();

  const std::size_t maxWaiting_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> waiting_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace desktop
