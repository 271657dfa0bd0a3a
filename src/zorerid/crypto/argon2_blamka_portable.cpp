// The Argon2 compression function G (RFC 9106 section 3.5) on plain 64-bit
// words, for machines without AVX2.
#include <bit>

#include "zorerid/crypto/argon2_fill_impl.h"

namespace zorerid::crypto::argon2 {
namespace {

// BlaMka's multiplication-hardened addition: x + y + 2 * trunc(x) * trunc(y).
inline uint64_t fBlaMka(uint64_t x, uint64_t y) {
  const uint64_t m = uint64_t{static_cast<uint32_t>(x)} * static_cast<uint32_t>(y);
  return x + y + 2 * m;
}

inline void gb(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
  a = fBlaMka(a, b);
  d = std::rotr(d ^ a, 32);
  c = fBlaMka(c, d);
  b = std::rotr(b ^ c, 24);
  a = fBlaMka(a, b);
  d = std::rotr(d ^ a, 16);
  c = fBlaMka(c, d);
  b = std::rotr(b ^ c, 63);
}

// The permutation P on sixteen words.
inline void permute(uint64_t* v) {
  gb(v[0], v[4], v[8], v[12]);
  gb(v[1], v[5], v[9], v[13]);
  gb(v[2], v[6], v[10], v[14]);
  gb(v[3], v[7], v[11], v[15]);
  gb(v[0], v[5], v[10], v[15]);
  gb(v[1], v[6], v[11], v[12]);
  gb(v[2], v[7], v[8], v[13]);
  gb(v[3], v[4], v[9], v[14]);
}

struct PortableKernel {
  // out = P(X ^ Y) ^ X ^ Y, XORed into the old out when XorOld. out may be y.
  // onFirstWord receives out.v[0] as soon as it is final.
  template <bool XorOld, class Hook>
  static void compress(const Block& x, const Block& y, Block& out, Block& feedForward,
                       Hook&& onFirstWord) {
    uint64_t v[16];
    // Rows: words 16r .. 16r+15.
    for (uint32_t r = 0; r < 8; ++r) {
      for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t w = 16 * r + k;
        const uint64_t rw = x.v[w] ^ y.v[w];
        feedForward.v[w] = XorOld ? rw ^ out.v[w] : rw;
        v[k] = rw;
      }
      permute(v);
      for (uint32_t k = 0; k < 16; ++k) out.v[16 * r + k] = v[k];
    }
    // Columns: words 2c, 2c+1, 2c+16, 2c+17, ... 2c+113.
    for (uint32_t c = 0; c < 8; ++c) {
      for (uint32_t k = 0; k < 8; ++k) {
        v[2 * k] = out.v[16 * k + 2 * c];
        v[2 * k + 1] = out.v[16 * k + 2 * c + 1];
      }
      permute(v);
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t w = 16 * k + 2 * c;
        out.v[w] = v[2 * k] ^ feedForward.v[w];
        out.v[w + 1] = v[2 * k + 1] ^ feedForward.v[w + 1];
      }
      if (c == 0) onFirstWord(out.v[0]);
    }
  }

  static void prefetch(const Block* b) {
    const char* p = reinterpret_cast<const char*>(b);
#pragma GCC unroll 16
    for (uint32_t off = 0; off < sizeof(Block); off += 64) __builtin_prefetch(p + off);
  }
};

}  // namespace

void fillSegmentsPortable(const Instance& instance, uint32_t pass, uint32_t slice,
                          uint32_t firstLane, uint32_t laneCount, uint32_t interleave,
                          Scratch& scratch) {
  fillSegments<PortableKernel>(instance, pass, slice, firstLane, laneCount, interleave, scratch);
}

}  // namespace zorerid::crypto::argon2
