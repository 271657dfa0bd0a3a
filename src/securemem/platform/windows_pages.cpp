// windows.h first: the other system headers depend on it.
#include <windows.h>

#include "securemem/pages.h"

namespace securemem {
namespace {

std::size_t roundUp(std::size_t n) {
  const std::size_t page = pageSize();
  return (n + page - 1) / page * page;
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
  // Beyond the working-set minimum the lock is refused and the pages may be
  // paged out.
  (void)VirtualLock(p, len);
  return p;
}

void releasePages(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  const std::size_t len = roundUp(n);
  SecureZeroMemory(p, len);
  (void)VirtualUnlock(p, len);
  (void)VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace securemem
