#include "zorerid/secret_bytes.h"

#include <cstring>
#include <utility>

#include "zorerid/errors.h"

namespace zorerid {

SecretBytes::SecretBytes(std::size_t capacity)
    : data_(capacity ? std::make_unique<uint8_t[]>(capacity) : nullptr),
      size_(capacity),
      capacity_(capacity) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::move(other.data_);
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
  Wipe(std::span<uint8_t>(data_.get() + n, size_ - n));
  size_ = n;
}

void SecretBytes::wipe() { Wipe(storage()); }

void SecretBytes::reset() {
  wipe();
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace zorerid
