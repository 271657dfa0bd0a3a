// A fixed-capacity, wipeable byte sink: allocated once, zero-filled, in
// secret pages (locked where the limit allows, left out of core dumps and
// children), never grown or moved; writes are all-or-nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "errs/error.h"

namespace secretbuf {

inline constexpr errs::ErrorKind ErrBufferLimit{"plaintext buffer limit exceeded"};

struct WriteResult {
  std::size_t n = 0;
  errs::Error err;
};

class Buffer {
 public:
  explicit Buffer(std::size_t capacity);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  // Refuses the whole write with ErrBufferLimit when it does not fit.
  WriteResult Write(std::span<const uint8_t> bytes);
  // A view of the bytes written so far; it shows zeroes after Wipe.
  std::span<const uint8_t> Bytes() const { return {data_, n_}; }
  // Zeroes the whole capacity and empties the buffer.
  void Wipe();

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return n_; }

 private:
  uint8_t* data_ = nullptr;
  std::size_t capacity_;
  std::size_t n_ = 0;
};

// Part of the package's interface under its documented name.
inline std::unique_ptr<Buffer> New(std::size_t capacity) {
  return std::make_unique<Buffer>(capacity);
}

}  // namespace secretbuf
