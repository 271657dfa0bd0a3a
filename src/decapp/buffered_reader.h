// A buffered reader over any byte source, with a line read that reports the
// end of input. Its buffer is a fixed allocation that is zeroed as bytes are
// handed out and wiped whole when the reader is destroyed, since pasted
// ciphertext and typed passwords pass through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decapp/streams.h"
#include "zorerid/io.h"
#include "zorerid/secret_bytes.h"

namespace decapp {

inline constexpr std::size_t kStdinBufferSize = 4096;

struct LineResult {
  std::size_t n = 0;   // bytes copied into the destination
  bool ended = false;  // the last byte copied is the LF that ends the line
  bool full = false;   // the destination filled up before the line ended
  bool eof = false;    // input ended (after the n bytes)
  errs::Error err;     // a read failure other than the end of input
};

class BufferedReader final : public Reader {
 public:
  explicit BufferedReader(zorerid::ByteSource& src, std::size_t size = kStdinBufferSize);

  zorerid::ReadResult read(std::span<uint8_t> buf) override;

  // Copies the bytes up to and including the next LF into dst. Stops early
  // when dst is full, when input ends or when the source fails; a later call
  // continues the same line.
  LineResult readLine(std::span<uint8_t> dst);

  std::size_t bufferSize() const { return buf_.capacity(); }
  std::size_t buffered() const { return w_ - r_; }

 private:
  // Reads once more from the source into the free part of the buffer.
  void fill();
  // Moves n buffered bytes to dst and zeroes them in the buffer.
  void take(uint8_t* dst, std::size_t n);
  bool hasPending() const { return pendingEof_ || !pendingErr_.ok(); }

  zorerid::ByteSource& src_;
  zorerid::SecretBytes buf_;
  std::size_t r_ = 0;
  std::size_t w_ = 0;
  // The source's end or failure, reported once the buffered bytes are used.
  bool pendingEof_ = false;
  errs::Error pendingErr_;
};

}  // namespace decapp
