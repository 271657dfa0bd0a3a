// windows.h first: the other system headers depend on it.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "securemem/pages.h"
#include "securemem/stack.h"

namespace securemem {
namespace {

// Below the caller's frame, this much is left to burnNearFrames: the wipe
// loop's own frame lives there while the deeper part is wiped.
constexpr std::size_t kNearFrames = std::size_t{64} << 10;

__attribute__((noinline)) void zeroWords(uint8_t* lo, uint8_t* hi) {
  auto* p = reinterpret_cast<volatile uint64_t*>(lo);
  auto* end = reinterpret_cast<volatile uint64_t*>(hi);
  while (p < end) *p++ = 0;
}

// Zeroes the committed pages of [lo, hi); reserved pages below hold nothing,
// and the guard page must not be touched (that would move it).
void zeroCommitted(uint8_t* lo, uint8_t* hi) {
  for (uint8_t* p = lo; p < hi;) {
    MEMORY_BASIC_INFORMATION mbi{};
    if (VirtualQuery(p, &mbi, sizeof mbi) == 0) return;
    auto* end = std::min(hi, static_cast<uint8_t*>(mbi.BaseAddress) + mbi.RegionSize);
    if (mbi.State == MEM_COMMIT && (mbi.Protect & PAGE_GUARD) == 0 &&
        (mbi.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) != 0) {
      zeroWords(p, end);
    }
    p = end;
  }
}

__attribute__((noinline)) void burnNearFrames() {
  volatile uint64_t area[(kNearFrames + 4096) / sizeof(uint64_t)];
  for (auto& w : area) w = 0;
}

}  // namespace

__attribute__((noinline)) void scrubStack() noexcept {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  auto* lo = reinterpret_cast<uint8_t*>(low);
  auto* here = static_cast<uint8_t*>(__builtin_frame_address(0));
  if (lo != nullptr && here > lo + kNearFrames) {
    auto* top = here - kNearFrames;
    top -= reinterpret_cast<uintptr_t>(top) % sizeof(uint64_t);
    if (lo < top) zeroCommitted(lo, top);
  }
  burnNearFrames();
}

}  // namespace securemem
