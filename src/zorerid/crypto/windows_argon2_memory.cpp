#include <windows.h>

#include <bit>
#include <cstdint>
#include <thread>

#include "securemem/wipe.h"
#include "zorerid/crypto/argon2_memory.h"

namespace zorerid::crypto::argon2 {
namespace {

// Enables the privilege to lock large pages for the life of the object, when
// the account holds it; gives the previous state back afterwards.
class LockMemoryPrivilege {
 public:
  LockMemoryPrivilege() {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token_)) {
      token_ = nullptr;
      return;
    }
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &tp.Privileges[0].Luid)) return;
    DWORD len = 0;
    if (!AdjustTokenPrivileges(token_, FALSE, &tp, sizeof previous_, &previous_, &len)) return;
    // Success with ERROR_NOT_ALL_ASSIGNED: the account does not hold it.
    held_ = GetLastError() == ERROR_SUCCESS;
  }
  ~LockMemoryPrivilege() {
    if (held_) AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
    if (token_ != nullptr) CloseHandle(token_);
  }
  LockMemoryPrivilege(const LockMemoryPrivilege&) = delete;
  LockMemoryPrivilege& operator=(const LockMemoryPrivilege&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE token_ = nullptr;
  TOKEN_PRIVILEGES previous_{};
  bool held_ = false;
};

}  // namespace

// Large pages are committed and locked when allocated, so nothing faults
// later; without the privilege, ordinary committed pages serve.
bool WorkMemory::map(std::size_t size) {
  size_ = size;
  const SIZE_T large = GetLargePageMinimum();
  if (large != 0 && size >= large) {
    LockMemoryPrivilege privilege;
    if (privilege.held()) {
      const std::size_t rounded = (size + large - 1) / large * large;
      void* p = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES,
                             PAGE_READWRITE);
      if (p != nullptr) {
        base_ = static_cast<uint8_t*>(p);
        mapped_ = rounded;
        largePages_ = true;
        return true;
      }
    }
  }
  void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return false;
  base_ = static_cast<uint8_t*>(p);
  mapped_ = size;
  return true;
}

WorkMemory::~WorkMemory() {
  if (base_ == nullptr) return;
  if (!wiped_) securemem::wipe(base_, size_);
  VirtualFree(base_, 0, MEM_RELEASE);
}

// Windows has no call that faults fresh private pages in without writing
// them; large pages are already resident.
bool WorkMemory::populate(std::size_t, std::size_t) { return largePages_; }

bool WorkMemory::resident(std::size_t) const { return largePages_; }

void WorkMemory::wipe(std::size_t offset, std::size_t len) { securemem::wipe(base_ + offset, len); }

std::size_t WorkMemory::pageSize() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwPageSize;
}

uint32_t hardwareThreads() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(process)));
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace zorerid::crypto::argon2
