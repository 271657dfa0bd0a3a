// BLAKE2b (RFC 7693), unkeyed, with any digest length from 1 to 64 bytes: the
// hash H under Argon2id. The state is wiped when the object goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorerid::crypto {

class Blake2b {
 public:
  static constexpr std::size_t kMaxDigestLen = 64;
  static constexpr std::size_t kBlockLen = 128;

  // digestLen must be in [1, 64].
  explicit Blake2b(std::size_t digestLen);
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  ~Blake2b();

  void update(std::span<const uint8_t> data);
  // Writes the digest (out.size() must equal the digest length); the object is
  // spent afterwards.
  void finish(std::span<uint8_t> out);

  // One-shot hash of data into out (1 to 64 bytes).
  static void hash(std::span<uint8_t> out, std::span<const uint8_t> data);

 private:
  void compress(const uint8_t* block, bool last);

  uint64_t h_[8];
  uint64_t t_[2] = {0, 0};
  uint8_t buf_[kBlockLen];
  std::size_t bufLen_ = 0;
  std::size_t digestLen_;
};

}  // namespace zorerid::crypto
