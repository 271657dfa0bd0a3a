/*
 * Appends bytes to one page-backed array and keeps the fill count within the capacity; a zero
 * capacity allocates nothing and leaves the pointer null.
 */
#include "secretbuf/buffer.h"

#include <cstring>
#include <new>

#include "securemem/pages.h"
#include "securemem/wipe.h"

namespace secretbuf {

Buffer::Buffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  data_ = static_cast<uint8_t*>(securemem::allocatePages(capacity));
  if (data_ == nullptr) throw std::bad_alloc();
}

Buffer::~Buffer() {
  Wipe();
  securemem::releasePages(data_, capacity_);
}

WriteResult Buffer::Write(std::span<const uint8_t> bytes) {
  // Subtracting cannot wrap, as n_ stays within capacity_: with capacity 8 and n_ 5, 3 bytes fit.
  if (bytes.size() > capacity_ - n_) return {0, errs::Error::of(ErrBufferLimit)};
  if (!bytes.empty()) std::memcpy(data_ + n_, bytes.data(), bytes.size());
  n_ += bytes.size();
  return {bytes.size(), {}};
}

void Buffer::Wipe() {
  securemem::wipe(data_, capacity_);
  n_ = 0;
}

}  // namespace secretbuf
