// Byte source and byte sink: the engine reads containers from the one and
// writes plaintext to the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorerid/errors.h"

namespace zorerid {

struct ReadResult {
  std::size_t n = 0;  // bytes placed in the buffer
  bool eof = false;   // the source has ended (n may still be > 0)
  Error err;          // a failure of the source itself, not its end
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to buf.size() bytes; may return fewer without having ended.
  virtual ReadResult read(std::span<uint8_t> buf) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of the bytes or reports an error.
  virtual Error write(std::span<const uint8_t> bytes) = 0;
};

// Keeps reading until buf is full, the source ends or fails.
ReadResult readFull(ByteSource& src, std::span<uint8_t> buf);

// A source over bytes held in memory; it never fails.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  ReadResult read(std::span<uint8_t> buf) override;
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::span<const uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace zorerid
