#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "decapp/platform/events.h"
#include "decapp/platform/windows_text.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x2
#endif

namespace decapp::platform {
namespace {

// The control handler's only link to the notifier: its two events.
std::atomic<HANDLE> gNotify{nullptr};
std::atomic<HANDLE> gCleanedUp{nullptr};
// The system ends the process about five seconds after a close request.
constexpr DWORD kCleanUpWaitMs = 4500;

BOOL WINAPI onControl(DWORD type) {
  const HANDLE notify = gNotify.load();
  if (notify == nullptr) return FALSE;
  SetEvent(notify);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns: let the clean-up finish first.
    const HANDLE done = gCleanedUp.load();
    if (done != nullptr) WaitForSingleObject(done, kCleanUpWaitMs);
  }
  return TRUE;
}

// Relative due times are counted in 100 ns units, on a clock that system
// time changes do not move.
LARGE_INTEGER relativeDue(std::chrono::nanoseconds d) {
  LARGE_INTEGER due;
  due.QuadPart = -std::max<int64_t>(1, d.count() / 100);
  return due;
}

errs::Result<HANDLE> startTimer(std::chrono::nanoseconds first, std::chrono::nanoseconds period) {
  HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
  if (h == nullptr) h = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  if (h == nullptr) return errs::fail(windowsError("CreateWaitableTimer", GetLastError()));
  const LARGE_INTEGER due = relativeDue(first);
  LONG periodMs = 0;
  if (period.count() > 0) {
    periodMs = static_cast<LONG>(std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(period).count()));
  }
  if (!SetWaitableTimer(h, &due, periodMs, nullptr, nullptr, FALSE)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    return errs::fail(windowsError("SetWaitableTimer", err));
  }
  return h;
}

}  // namespace

errs::Result<std::unique_ptr<InterruptNotifier>> InterruptNotifier::start() {
  if (gNotify.load() != nullptr) {
    return errs::fail(errs::Error::plain("interrupt notification is already running"));
  }
  // Auto-reset: the wait that sees the event takes it.
  const HANDLE notify = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (notify == nullptr) return errs::fail(windowsError("CreateEvent", GetLastError()));
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) {
    const DWORD err = GetLastError();
    CloseHandle(notify);
    return errs::fail(windowsError("CreateEvent", err));
  }
  gCleanedUp.store(done);
  gNotify.store(notify);
  SetConsoleCtrlHandler(onControl, TRUE);
  return std::unique_ptr<InterruptNotifier>(new InterruptNotifier(notify, done));
}

InterruptNotifier::~InterruptNotifier() {
  SetEvent(writeFd_);  // a close request waiting in the handler may now end the process
  SetConsoleCtrlHandler(onControl, FALSE);
  gNotify.store(nullptr);
  gCleanedUp.store(nullptr);
  CloseHandle(readFd_);
  CloseHandle(writeFd_);
}

void InterruptNotifier::consume() {}

errs::Result<std::unique_ptr<Timer>> Timer::startTicker(std::chrono::nanoseconds period) {
  auto h = startTimer(period, period);
  if (!h) return errs::fail(h.error());
  return std::unique_ptr<Timer>(new Timer(*h));
}

errs::Result<std::unique_ptr<Timer>> Timer::startOneShot(std::chrono::nanoseconds delay) {
  auto h = startTimer(delay, std::chrono::nanoseconds{0});
  if (!h) return errs::fail(h.error());
  return std::unique_ptr<Timer>(new Timer(*h));
}

Timer::~Timer() {
  CancelWaitableTimer(fd_);
  CloseHandle(fd_);
}

// A synchronisation timer is reset by the wait that sees it.
void Timer::consume() {}

errs::Result<std::size_t> waitFirst(std::span<Waitable* const> sources) {
  std::vector<HANDLE> handles(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) handles[i] = sources[i]->waitHandle();
  const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                         INFINITE);
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) return r - WAIT_OBJECT_0;
  return errs::fail(windowsError("WaitForMultipleObjects", GetLastError()));
}

}  // namespace decapp::platform
