// Event sources the timed display waits on: the interrupt and terminate
// notification, a periodic ticker and a one-shot timer, and one wait for the
// first of them. Each source is stopped when it is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

#include "errs/error.h"

namespace decapp::platform {

// What a wait watches: an fd on POSIX, a waitable object's HANDLE on Windows.
#if defined(_WIN32)
using WaitHandle = void*;
#else
using WaitHandle = int;
#endif

class Waitable {
 public:
  virtual ~Waitable() = default;
  virtual WaitHandle waitHandle() const = 0;
  // Takes the pending event so that the next wait blocks again.
  virtual void consume() = 0;
};

// Catches SIGINT, SIGTERM, SIGQUIT, SIGHUP and SIGTSTP while it exists, on
// whichever thread they arrive, and gives the previous handling back when
// destroyed. On Windows: Ctrl+C and Ctrl+Break, and as the terminate request
// the closing of the console window, log-off and shut-down, whose handling
// waits (a few seconds at most) until the notifier is destroyed, so that the
// clean-up runs first.
class InterruptNotifier final : public Waitable {
 public:
  static errs::Result<std::unique_ptr<InterruptNotifier>> start();
  ~InterruptNotifier() override;
  WaitHandle waitHandle() const override { return readFd_; }
  void consume() override;

 private:
  // A pipe's ends on POSIX; on Windows the notification event and the event
  // that tells the handler the clean-up is done.
  InterruptNotifier(WaitHandle readFd, WaitHandle writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  WaitHandle readFd_;
  WaitHandle writeFd_;
};

// Fires every period (periodic) or once after a delay (one-shot), on the
// monotonic clock.
class Timer final : public Waitable {
 public:
  static errs::Result<std::unique_ptr<Timer>> startTicker(std::chrono::nanoseconds period);
  static errs::Result<std::unique_ptr<Timer>> startOneShot(std::chrono::nanoseconds delay);
  ~Timer() override;
  WaitHandle waitHandle() const override { return fd_; }
  void consume() override;

 private:
  explicit Timer(WaitHandle fd) : fd_(fd) {}
  WaitHandle fd_;  // a timerfd, or a waitable timer on Windows
};

// Blocks until one of the sources has an event and returns its index; when
// several are ready, any one of them.
errs::Result<std::size_t> waitFirst(std::span<Waitable* const> sources);

}  // namespace decapp::platform
