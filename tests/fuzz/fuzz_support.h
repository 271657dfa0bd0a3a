// What the fuzz targets and their seed maker share: the fixed key, password
// and tiny Argon2id limits the seeds are sealed under, a byte source that
// hands its data out in pieces, and checks that abort on a broken promise.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "errs/error.h"
#include "zorerid/io.h"
#include "zorerid/limits.h"

namespace fuzzsupport {

// Stops the run with a message; libFuzzer saves the input that got here.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
inline void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The key of the payload target's seeds.
inline constexpr std::array<uint8_t, 32> kPayloadKey{
    0x1f, 0x2e, 0x3d, 0x4c, 0x5b, 0x6a, 0x79, 0x88, 0x97, 0xa6, 0xb5, 0xc4, 0xd3, 0xe2, 0xf1, 0x00,
    0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
inline constexpr std::array<uint8_t, 7> kPayloadNoncePrefix{1, 2, 3, 4, 5, 6, 7};
inline constexpr std::string_view kPayloadAad = "fuzz header";
// Chunk sizes the payload target picks from with its first input byte.
inline constexpr std::array<uint32_t, 4> kPayloadChunkSizes{1024, 1025, 2048, 4096};

// The password of every sealed seed.
inline constexpr std::string_view kPassword = "fuzz-密码";

// Ceilings small enough that Argon2id stays in the tens of microseconds and a
// chunk buffer in the tens of kilobytes, whatever a mutated header asks for.
inline zorerid::Limits tinyLimits() {
  return zorerid::Limits{
      .MaxMemoryKiB = 64, .MaxTime = 2, .MaxThreads = 2, .MaxChunkSize = 16384, .MaxWorkKiB = 64};
}

inline std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Hands its data out in pieces whose sizes follow a pattern byte, so that
// readers meet short reads and reads that end with the data; it may end in a
// read failure instead of the end of input.
class PieceSource final : public zorerid::ByteSource {
 public:
  PieceSource(std::span<const uint8_t> data, uint8_t pattern, bool failAtEnd = false)
      : data_(data), pattern_(pattern), failAtEnd_(failAtEnd) {}

  zorerid::ReadResult read(std::span<uint8_t> buf) override {
    zorerid::ReadResult r;
    const std::size_t left = data_.size() - pos_;
    if (left == 0) {
      if (failAtEnd_) {
        r.err = errs::Error::plain("read: input/output error");
      } else {
        r.eof = true;
      }
      return r;
    }
    // Sizes 1..8 from the pattern's bits, or whole reads when it is zero.
    std::size_t piece = pattern_ == 0 ? left : 1 + ((pattern_ >> (step_++ % 6)) & 7);
    r.n = std::min({left, buf.size(), piece});
    if (r.n != 0) std::memcpy(buf.data(), data_.data() + pos_, r.n);
    pos_ += r.n;
    // The end reported with the last bytes, for odd patterns.
    r.eof = pos_ == data_.size() && (pattern_ & 1) && !failAtEnd_;
    return r;
  }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::span<const uint8_t> data_;
  uint8_t pattern_;
  bool failAtEnd_;
  std::size_t pos_ = 0;
  unsigned step_ = 0;
};

}  // namespace fuzzsupport
