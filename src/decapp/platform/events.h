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

// Something a wait can watch: an fd on POSIX.
class Waitable {
 public:
  virtual ~Waitable() = default;
  virtual int waitHandle() const = 0;
  // Takes the pending event so that the next wait blocks again.
  virtual void consume() = 0;
};

// Catches SIGINT, SIGTERM, SIGQUIT, SIGHUP and SIGTSTP while it exists, on
// whichever thread they arrive, and gives the previous handling back when
// destroyed.
class InterruptNotifier final : public Waitable {
 public:
  static errs::Result<std::unique_ptr<InterruptNotifier>> start();
  ~InterruptNotifier() override;
  int waitHandle() const override { return readFd_; }
  void consume() override;

 private:
  InterruptNotifier(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  int readFd_;
  int writeFd_;
};

// Fires every period (periodic) or once after a delay (one-shot), on the
// monotonic clock.
class Timer final : public Waitable {
 public:
  static errs::Result<std::unique_ptr<Timer>> startTicker(std::chrono::nanoseconds period);
  static errs::Result<std::unique_ptr<Timer>> startOneShot(std::chrono::nanoseconds delay);
  ~Timer() override;
  int waitHandle() const override { return fd_; }
  void consume() override;

 private:
  explicit Timer(int fd) : fd_(fd) {}
  int fd_;
};

// Blocks until one of the sources has an event and returns its index; when
// several are ready, any one of them.
errs::Result<std::size_t> waitFirst(std::span<Waitable* const> sources);

}  // namespace decapp::platform
