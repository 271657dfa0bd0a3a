// windows.h first: the other system headers depend on it.
#include <windows.h>

#include "securemem/pages.h"
#include "securemem/wipe.h"

namespace securemem {
namespace {

std::size_t roundUp(std::size_t n) {
  const std::size_t page = pageSize();
  return (n + page - 1) / page * page;
}

// Room kept in the working set beyond the locked pages, for the process's
// own pages that come and go.
constexpr SIZE_T kWorkingSetSlack = SIZE_T{1} << 20;

// A process may lock only as much as its minimum working set (about 200 KB
// unless raised). When the lock is refused for that reason, the working set
// grows by the pages (both limits, kept soft) and the lock is tried again. It
// is never shrunk: a later buffer reuses the room. Any refusal leaves the
// pages merely unlocked.
void lockPages(void* p, std::size_t len) {
  if (VirtualLock(p, len) || GetLastError() != ERROR_WORKING_SET_QUOTA) return;
  const HANDLE self = GetCurrentProcess();
  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  DWORD flags = 0;
  if (!GetProcessWorkingSetSizeEx(self, &minimum, &maximum, &flags)) return;
  const SIZE_T wantMin = minimum + len + kWorkingSetSlack;
  const SIZE_T wantMax = maximum > wantMin + kWorkingSetSlack ? maximum : wantMin + kWorkingSetSlack;
  flags &= ~static_cast<DWORD>(QUOTA_LIMITS_HARDWS_MIN_ENABLE | QUOTA_LIMITS_HARDWS_MAX_ENABLE);
  flags |= QUOTA_LIMITS_HARDWS_MIN_DISABLE | QUOTA_LIMITS_HARDWS_MAX_DISABLE;
  if (!SetProcessWorkingSetSizeEx(self, wantMin, wantMax, flags)) return;
  (void)VirtualLock(p, len);
}

}  // namespace

std::size_t pageSize() {
  static const std::size_t page = [] {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return static_cast<std::size_t>(si.dwPageSize);
  }();
  return page;
}

// Windows has no per-range exclusion from crash dumps, and a child process
// never shares this memory; error reporting is switched off at start instead.
void excludeFromDumps(void*, std::size_t) noexcept {}

void* allocatePages(std::size_t n) {
  const std::size_t len = roundUp(n);
  void* p = VirtualAlloc(nullptr, len, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return nullptr;
  lockPages(p, len);
  return p;
}

void releasePages(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  const std::size_t len = roundUp(n);
  wipe(p, len);
  (void)VirtualUnlock(p, len);
  (void)VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace securemem
