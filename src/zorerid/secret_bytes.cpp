/*
 * Each object owns one run of secret pages, taken in the constructor and given back through
 * reset(), which the destructor and move assignment share. Moves hand over the pointer and leave
 * the source empty, so no pages are released twice. Only size_ shrinks; capacity_ keeps the full
 * length for wiping and release.
 */
#include "zorerid/secret_bytes.h"

#include <cstring>
#include <new>
#include <utility>

#include "securemem/pages.h"
#include "securemem/wipe.h"
#include "zorerid/errors.h"

namespace zorerid {

SecretBytes::SecretBytes(std::size_t capacity) : size_(capacity), capacity_(capacity) {
  if (capacity == 0) return;
  data_ = static_cast<uint8_t*>(securemem::allocatePages(capacity));
  if (data_ == nullptr) throw std::bad_alloc();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Releases the pages held so far, which would leak once data_ is overwritten.
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { reset(); }

SecretBytes SecretBytes::copyOf(std::span<const uint8_t> bytes) {
  SecretBytes s(bytes.size());
  if (!bytes.empty()) std::memcpy(s.data(), bytes.data(), bytes.size());
  return s;
}

void SecretBytes::truncate(std::size_t n) {
  if (n >= size_) return;
  // Must come before size_ drops, since the span is computed from the old length.
  securemem::wipe(std::span<uint8_t>(data_ + n, size_ - n));
  size_ = n;
}

void SecretBytes::wipe() { securemem::wipe(storage()); }

void SecretBytes::reset() {
  securemem::releasePages(data_, capacity_);  // wipes every page first
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace zorerid
