// BLAKE2b, RFC 7693 section 3.
#include "zorerid/crypto/blake2b.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "securemem/wipe.h"

namespace zorerid::crypto {
namespace {

// Used twice: as the starting chaining state in the constructor and as the upper half of the
// working vector in every compress call.
constexpr uint64_t kIV[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                             0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                             0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// One row per round, giving the order in which the 16 message words enter the mixes; rows 10 and
// 11 repeat rows 0 and 1.
constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

static_assert(std::endian::native == std::endian::little, "BLAKE2b words are read little-endian");

// Copying through memcpy keeps the read valid at any alignment, since the input is a plain byte
// pointer.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The mixing function G (RFC 7693 section 3.1).
inline void mix(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = std::rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = std::rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 63);
}

}  // namespace

// The digest length is mixed into the starting state, so a 32-byte digest (h_[0] ^= 0x01010020) is
// not a prefix of the 64-byte one.
Blake2b::Blake2b(std::size_t digestLen) : digestLen_(digestLen) {
  std::copy(std::begin(kIV), std::end(kIV), h_);
  // Parameter block: digest length, key length 0, fanout 1, depth 1.
  h_[0] ^= 0x01010000ULL ^ static_cast<uint64_t>(digestLen);
}

Blake2b::~Blake2b() {
  securemem::wipe(h_, sizeof h_);
  securemem::wipe(buf_, sizeof buf_);
}

// The compression function F (RFC 7693 section 3.2).
void Blake2b::compress(const uint8_t* block, bool last) {
  uint64_t m[16];
  uint64_t v[16];
  for (int i = 0; i < 16; ++i) m[i] = load64(block + 8 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIV[i];
  }
  // The counter already includes this block's message bytes: callers advance t_ before calling.
  v[12] ^= t_[0];
  v[13] ^= t_[1];
  if (last) v[14] = ~v[14];
  for (const auto& s : kSigma) {
    // The first four mixes work on the columns of the 4x4 state, the next four on its diagonals,
    // so each round spreads changes across both.
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
  securemem::wipe(m, sizeof m);
  securemem::wipe(v, sizeof v);
}

void Blake2b::update(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  std::size_t n = data.size();
  // For 300 bytes in one call, blocks are compressed at counts 128 and 256, and 44 bytes stay
  // buffered for finish.
  while (n > 0) {
    // The last block must go through compress with the final flag, so a full
    // buffer is only compressed once more input follows it.
    if (bufLen_ == kBlockLen) {
      t_[0] += kBlockLen;
      // A sum below the amount just added means the low word wrapped, so carry into the high word.
      if (t_[0] < kBlockLen) ++t_[1];
      compress(buf_, false);
      bufLen_ = 0;
    }
    const std::size_t take = std::min(n, kBlockLen - bufLen_);
    std::memcpy(buf_ + bufLen_, p, take);
    bufLen_ += take;
    p += take;
    n -= take;
  }
}

void Blake2b::finish(std::span<uint8_t> out) {
  // Count only the buffered message bytes; the zero padding below is not counted. Empty input
  // therefore compresses one zero block at count 0.
  t_[0] += bufLen_;
  if (t_[0] < bufLen_) ++t_[1];
  std::memset(buf_ + bufLen_, 0, kBlockLen - bufLen_);
  compress(buf_, true);
  uint8_t digest[kMaxDigestLen];
  std::memcpy(digest, h_, sizeof digest);
  std::memcpy(out.data(), digest, std::min(out.size(), digestLen_));
  securemem::wipe(digest, sizeof digest);
}

// out may alias data, as when hashLong rehashes its buffer in place: the input is fully absorbed
// before finish writes anything.
void Blake2b::hash(std::span<uint8_t> out, std::span<const uint8_t> data) {
  Blake2b b(out.size());
  b.update(data);
  b.finish(out);
}

}  // namespace zorerid::crypto
