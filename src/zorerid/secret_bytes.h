// A heap byte array that owns secret bytes: allocated once at a fixed
// capacity, never grown or moved, and zeroed over its whole capacity when it
// is destroyed or wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> span() { return {data_.get(), size_}; }
  std::span<const uint8_t> span() const { return {data_.get(), size_}; }
  std::span<uint8_t> storage() { return {data_.get(), capacity_}; }

  // Shortens the visible length; bytes beyond it are zeroed at once.
  void truncate(std::size_t n);
  // Zeroes the whole capacity; the length stays.
  void wipe();
  // Zeroes and frees the storage.
  void reset();

 private:
  std::unique_ptr<uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zorerid
