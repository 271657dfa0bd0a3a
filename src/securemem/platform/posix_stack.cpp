#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "securemem/pages.h"
#include "securemem/stack.h"

namespace securemem {
namespace {

// Below the caller's frame, this much is left to burnNearFrames: the wipe
// loop's own frame (and a signal frame, should one arrive meanwhile) lives
// there while the deeper part is wiped.
constexpr std::size_t kNearFrames = std::size_t{64} << 10;

// Plain word stores, kept by `volatile`. The sanitizer's checks are off here:
// dead frames may still carry its poison marks.
__attribute__((no_sanitize("address"), noinline)) void zeroWords(uint8_t* lo, uint8_t* hi) {
  auto* p = reinterpret_cast<volatile uint64_t*>(lo);
  auto* end = reinterpret_cast<volatile uint64_t*>(hi);
  while (p < end) *p++ = 0;
}

// Zeroes the pages of [lo, hi) that are in memory; a page never touched (or
// not mapped at all, below the main thread's stack) holds nothing.
void zeroResidentPages(uint8_t* lo, uint8_t* hi) {
  const std::size_t page = pageSize();
  constexpr std::size_t kBatch = 256;
  unsigned char state[kBatch];
  for (uint8_t* p = lo; p < hi;) {
    const std::size_t pages = std::min<std::size_t>(kBatch, (hi - p + page - 1) / page);
    if (::mincore(p, pages * page, state) == 0) {
      for (std::size_t i = 0; i < pages; ++i) {
        uint8_t* at = p + i * page;
        if (state[i] & 1) zeroWords(at, std::min(at + page, hi));
      }
      p += pages * page;
    } else if (pages > 1) {
      // Part of the batch is not mapped: go page by page.
      for (std::size_t i = 0; i < pages && p < hi; ++i, p += page) {
        if (::mincore(p, page, state) == 0 && (state[0] & 1)) zeroWords(p, std::min(p + page, hi));
      }
    } else {
      p += page;
    }
  }
}

// The kNearFrames just below the caller, as a local array of this frame.
__attribute__((no_sanitize("address"), noinline)) void burnNearFrames() {
  volatile uint64_t area[(kNearFrames + 4096) / sizeof(uint64_t)];
  for (auto& w : area) w = 0;
}

}  // namespace

__attribute__((noinline)) void scrubStack() noexcept {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  std::size_t size = 0;
  const bool known = ::pthread_attr_getstack(&attr, &base, &size) == 0;
  ::pthread_attr_destroy(&attr);
  if (!known) return;

  auto* lo = static_cast<uint8_t*>(base);
  auto* here = static_cast<uint8_t*>(__builtin_frame_address(0));
  if (here > lo + kNearFrames) {
    const std::size_t page = pageSize();
    auto* top = here - kNearFrames;
    top -= reinterpret_cast<uintptr_t>(top) % sizeof(uint64_t);
    auto* first = lo + (page - reinterpret_cast<uintptr_t>(lo) % page) % page;
    if (first < top) zeroResidentPages(first, top);
  }
  burnNearFrames();
}

}  // namespace securemem
