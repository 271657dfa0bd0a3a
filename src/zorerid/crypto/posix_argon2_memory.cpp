#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "securemem/pages.h"
#include "securemem/wipe.h"
#include "zorerid/crypto/argon2_memory.h"

namespace zorerid::crypto::argon2 {

// One anonymous mapping of exactly the blocks needed, aligned to a huge page
// when it spans one so the kernel can back it with transparent huge pages,
// and left out of core dumps.
bool WorkMemory::map(std::size_t size) {
  size_ = size;
  if (size < kHugePage) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<uint8_t*>(p);
    mapped_ = size;
    securemem::excludeFromDumps(base_, size_);
    return true;
  }
  // Over-reserve by one huge page, then trim both ends to an aligned mapping
  // of exactly `size` bytes.
  const std::size_t reserve = size + kHugePage;
  void* p = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  auto* raw = static_cast<uint8_t*>(p);
  const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(raw);
  uint8_t* aligned = raw + ((kHugePage - addr % kHugePage) % kHugePage);
  if (aligned > raw) munmap(raw, static_cast<std::size_t>(aligned - raw));
  uint8_t* end = aligned + size;
  const std::size_t tail = static_cast<std::size_t>(raw + reserve - end);
  if (tail > 0) munmap(end, tail);
  base_ = aligned;
  mapped_ = size;
  // Must come before the first touch; a kernel without transparent huge
  // pages refuses it, and small pages then serve.
  (void)madvise(base_, size_, MADV_HUGEPAGE);
  securemem::excludeFromDumps(base_, size_);
  return true;
}

WorkMemory::~WorkMemory() {
  if (base_ == nullptr) return;
  if (!wiped_) securemem::wipe(base_, size_);
  munmap(base_, mapped_);
}

// Before Linux 5.14 the kernel refuses MADV_POPULATE_WRITE.
bool WorkMemory::populate(std::size_t offset, std::size_t len) {
  return madvise(base_ + offset, len, MADV_POPULATE_WRITE) == 0;
}

bool WorkMemory::resident(std::size_t offset) const {
  const std::size_t page = pageSize();
  unsigned char state = 0;
  return mincore(base_ + offset / page * page, page, &state) == 0 && (state & 1) != 0;
}

void WorkMemory::wipe(std::size_t offset, std::size_t len) { securemem::wipe(base_ + offset, len); }

std::size_t WorkMemory::pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

uint32_t hardwareThreads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace zorerid::crypto::argon2
