#include <sys/mman.h>
#include <unistd.h>

#include "securemem/pages.h"
#include "securemem/wipe.h"

// Under AddressSanitizer the bytes past the n asked for are marked
// unaddressable, so an overrun is caught where it happens and not only at the
// end of the last page.
#if defined(__SANITIZE_ADDRESS__)
#define KAVRIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRIN_ASAN 1
#endif
#endif
#ifdef KAVRIN_ASAN
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#endif

namespace securemem {
namespace {

std::size_t roundUp(std::size_t n) {
  const std::size_t page = pageSize();
  return (n + page - 1) / page * page;
}

}  // namespace

std::size_t pageSize() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

void excludeFromDumps(void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  (void)::madvise(p, n, MADV_DONTDUMP);
  // A child started later gets zero pages here (Linux 4.14 on).
  (void)::madvise(p, n, MADV_WIPEONFORK);
}

void* allocatePages(std::size_t n) {
  const std::size_t len = roundUp(n);
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  excludeFromDumps(p, len);
  // Over RLIMIT_MEMLOCK the lock is refused and the pages stay swappable.
  (void)::mlock(p, len);
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + n, len - n);
  return p;
}

void releasePages(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  const std::size_t len = roundUp(n);
  ASAN_UNPOISON_MEMORY_REGION(p, len);
  wipe(p, len);
  (void)::munlock(p, len);
  (void)::munmap(p, len);
}

}  // namespace securemem
