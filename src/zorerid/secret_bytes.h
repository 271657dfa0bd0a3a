// A byte array that owns secret bytes: allocated once at a fixed capacity in
// secret pages (locked where the limit allows, left out of core dumps and
// children), never grown or moved, and zeroed over its whole capacity when it
// is destroyed or wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorerid {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t capacity);  // zero-filled, length = capacity
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  static SecretBytes copyOf(std::span<const uint8_t> bytes);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> span() { return {data_, size_}; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  std::span<uint8_t> storage() { return {data_, capacity_}; }

  // Shortens the visible length; bytes beyond it are zeroed at once.
  void truncate(std::size_t n);
  // Zeroes the whole capacity; the length stays.
  void wipe();
  // Zeroes and frees the storage.
  void reset();

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zorerid
