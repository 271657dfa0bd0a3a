/*
 * Turns signals and timers into descriptors that a single poll call can wait on. A signal handler
 * writes one byte to a pipe, timers are timerfds, and waitFirst reports which source is ready. A
 * source stays ready until it is read, so after each wake-up its consume has to run or the next
 * wait returns at once. The handler finds its pipe through one file-scope descriptor, so only one
 * notifier can run at a time.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "decapp/platform/events.h"

namespace decapp::platform {
namespace {

// The signal handler's only link to the notifier: the write end of its pipe.
std::atomic<int> gNotifyFd{-1};
// An atomic built on a lock could deadlock when the handler interrupts the thread holding it.
static_assert(std::atomic<int>::is_always_lock_free);

// Besides the interrupt and terminate requests, quit (Ctrl+\), hang-up and
// stop (Ctrl+Z) end the display: their default effects would dump core, end
// the process without a wipe, or leave the plaintext on screen past its time.
constexpr std::array<int, 5> kNotifySignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP};
// Earlier dispositions, index for index with kNotifySignals, for the destructor to put back.
std::array<struct sigaction, kNotifySignals.size()> gPrev{};

extern "C" void onNotifySignal(int sig) {
  // write may change errno just before the interrupted code reads it.
  const int savedErrno = errno;
  const int fd = gNotifyFd.load();
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] ssize_t k = ::write(fd, &b, 1);
  }
  errno = savedErrno;
}

errs::Error systemError(const char* op, int err) {
  return errs::Error::plain(std::string(op) + ": " + std::strerror(err));
}

errs::Result<int> startTimer(std::chrono::nanoseconds first, std::chrono::nanoseconds interval) {
  int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return errs::fail(systemError("timerfd_create", errno));
  auto toTimespec = [](std::chrono::nanoseconds d) {
    struct timespec ts {};
    // tv_nsec must stay below one second: 1500000000 ns becomes 1 s and 500000000 ns.
    ts.tv_sec = static_cast<time_t>(d.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(d.count() % 1000000000);
    return ts;
  };
  struct itimerspec its {};
  // A zero first expiry would disarm the timer.
  its.it_value = toTimespec(first.count() > 0 ? first : std::chrono::nanoseconds{1});
  // A zero interval, as startOneShot passes, makes the timer fire once.
  its.it_interval = toTimespec(interval);
  if (::timerfd_settime(fd, 0, &its, nullptr) != 0) {
    const int err = errno;
    ::close(fd);
    return errs::fail(systemError("timerfd_settime", err));
  }
  return fd;
}

}  // namespace

errs::Result<std::unique_ptr<InterruptNotifier>> InterruptNotifier::start() {
  if (gNotifyFd.load() >= 0) {
    return errs::fail(errs::Error::plain("interrupt notification is already running"));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errs::fail(systemError("pipe", errno));
  // Published before the handlers are installed, so that the first signal already finds the pipe.
  gNotifyFd.store(fds[1]);
  struct sigaction act {};
  act.sa_handler = onNotifySignal;
  sigemptyset(&act.sa_mask);
  // Interrupted reads and writes resume, but poll still returns EINTR, which waitFirst handles.
  act.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kNotifySignals.size(); ++i) {
    ::sigaction(kNotifySignals[i], &act, &gPrev[i]);
  }
  return std::unique_ptr<InterruptNotifier>(new InterruptNotifier(fds[0], fds[1]));
}

InterruptNotifier::~InterruptNotifier() {
  // Handlers go first, then the published descriptor, then the pipe; otherwise a late signal could
  // write to a closed or reused descriptor.
  for (std::size_t i = 0; i < kNotifySignals.size(); ++i) {
    ::sigaction(kNotifySignals[i], &gPrev[i], nullptr);
  }
  gNotifyFd.store(-1);
  ::close(writeFd_);
  ::close(readFd_);
}

void InterruptNotifier::consume() {
  unsigned char buf[64];
  // Empties the pipe, so several signals count as one wake-up; the non-blocking read end makes the
  // loop stop.
  while (::read(readFd_, buf, sizeof buf) > 0) {
  }
}

errs::Result<std::unique_ptr<Timer>> Timer::startTicker(std::chrono::nanoseconds period) {
  auto fd = startTimer(period, period);
  if (!fd) return errs::fail(fd.error());
  return std::unique_ptr<Timer>(new Timer(*fd));
}

errs::Result<std::unique_ptr<Timer>> Timer::startOneShot(std::chrono::nanoseconds delay) {
  auto fd = startTimer(delay, std::chrono::nanoseconds{0});
  if (!fd) return errs::fail(fd.error());
  return std::unique_ptr<Timer>(new Timer(*fd));
}

Timer::~Timer() { ::close(fd_); }

void Timer::consume() {
  // One read takes the whole count of expirations and resets it, so missed ticks merge into one.
  uint64_t expirations = 0;
  [[maybe_unused]] ssize_t k = ::read(fd_, &expirations, sizeof expirations);
}

errs::Result<std::size_t> waitFirst(std::span<Waitable* const> sources) {
  std::vector<struct pollfd> fds(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    fds[i].fd = sources[i]->waitHandle();
    fds[i].events = POLLIN;
  }
  for (;;) {
    int k = ::poll(fds.data(), fds.size(), -1);
    if (k < 0) {
      if (errno == EINTR) continue;
      return errs::fail(systemError("poll", errno));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Errors and hang-ups count as ready too. The lowest index wins: with sources 0 and 2 ready,
      // the result is 0.
      if (fds[i].revents != 0) return i;
    }
  }
}

}  // namespace decapp::platform
