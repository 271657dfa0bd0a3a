// A hook that lets tests watch secret storage being zeroed: the owner calls
// it right after zeroing, while the storage is still allocated, so a test can
// check the bytes without reading freed memory. Production callers pass none.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "securemem/wipe.h"
#include "zorerid/errors.h"

namespace zorerid {

class WipeObserver {
 public:
  virtual ~WipeObserver() = default;
  // `what` names the storage ("argon2 output", "ciphertext buffer", ...).
  virtual void wiped(std::string_view what, std::span<const uint8_t> bytes) = 0;
};

// Owns the zeroing of one piece of storage for a scope: zeroes it (whole
// span) on every way out, then reports it to the observer, if any.
class WipeGuard {
 public:
  WipeGuard(std::span<uint8_t> bytes, std::string_view what, WipeObserver* observer)
      : bytes_(bytes), what_(what), observer_(observer) {}
  WipeGuard(const WipeGuard&) = delete;
  WipeGuard& operator=(const WipeGuard&) = delete;
  ~WipeGuard() {
    if (!armed_) return;
    securemem::wipe(bytes_);
    if (observer_ != nullptr) observer_->wiped(what_, bytes_);
  }

  // Hands the storage over to a new owner (for example a result being
  // returned); the guard then leaves it alone.
  void release() { armed_ = false; }

 private:
  bool armed_ = true;
  std::span<uint8_t> bytes_;
  std::string_view what_;
  WipeObserver* observer_;
};

}  // namespace zorerid
