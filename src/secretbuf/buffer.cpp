#include "secretbuf/buffer.h"

#include <cstring>

namespace secretbuf {

Buffer::Buffer(std::size_t capacity)
    : data_(std::make_unique<uint8_t[]>(capacity)), capacity_(capacity) {}

Buffer::~Buffer() { Wipe(); }

WriteResult Buffer::Write(std::span<const uint8_t> bytes) {
  if (bytes.size() > capacity_ - n_) return {0, errs::Error::of(ErrBufferLimit)};
  if (!bytes.empty()) std::memcpy(data_.get() + n_, bytes.data(), bytes.size());
  n_ += bytes.size();
  return {bytes.size(), {}};
}

void Buffer::Wipe() {
  errs::secureZero(data_.get(), capacity_);
  n_ = 0;
}

}  // namespace secretbuf
