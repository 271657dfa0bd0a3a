// The Argon2 compression function G (RFC 9106 section 3.5) with AVX2: four
// words per register. Compiled with -mavx2 and called only after the CPU is
// known to have it.
#include <immintrin.h>

#include "zorerid/crypto/argon2_fill_impl.h"

namespace zorerid::crypto::argon2 {
namespace {

#define KAVRIN_INLINE inline __attribute__((always_inline))

KAVRIN_INLINE __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
KAVRIN_INLINE __m256i rotr24(__m256i x) {
  const __m256i r24 = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                       5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, r24);
}
KAVRIN_INLINE __m256i rotr16(__m256i x) {
  const __m256i r16 = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                       4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, r16);
}
KAVRIN_INLINE __m256i rotr63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

// x + y + 2 * trunc(x) * trunc(y) on each word.
KAVRIN_INLINE __m256i fBlaMka(__m256i x, __m256i y) {
  const __m256i m = _mm256_mul_epu32(x, y);
  return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(m, m));
}

KAVRIN_INLINE void gb(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = fBlaMka(a, b);
  d = rotr32(_mm256_xor_si256(d, a));
  c = fBlaMka(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = fBlaMka(a, b);
  d = rotr16(_mm256_xor_si256(d, a));
  c = fBlaMka(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

// P on one row of sixteen contiguous words: A = v0..v3, B = v4..v7, C = v8..v11,
// D = v12..v15; the diagonal step rotates B, C and D by one, two and three words.
KAVRIN_INLINE void permuteRow(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  gb(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  gb(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// (x[1], y[0]) in each 128-bit half.
KAVRIN_INLINE __m256i oddEven(__m256i x, __m256i y) { return _mm256_alignr_epi8(y, x, 8); }

// P on two columns at once. r[k] holds, per 128-bit half, the 16-byte register
// of row k of one column, so v(2k), v(2k+1) of that column's P input are r[k].
KAVRIN_INLINE void permuteColumns(__m256i* r) {
  gb(r[0], r[2], r[4], r[6]);
  gb(r[1], r[3], r[5], r[7]);
  // Diagonals: (v0, v5, v10, v15) (v1, v6, v11, v12) and (v2, v7, v8, v13)
  // (v3, v4, v9, v14).
  __m256i b0 = oddEven(r[2], r[3]), b1 = oddEven(r[3], r[2]);
  __m256i c0 = r[5], c1 = r[4];
  __m256i d0 = oddEven(r[7], r[6]), d1 = oddEven(r[6], r[7]);
  gb(r[0], b0, c0, d0);
  gb(r[1], b1, c1, d1);
  r[2] = oddEven(b1, b0);
  r[3] = oddEven(b0, b1);
  r[4] = c1;
  r[5] = c0;
  r[6] = oddEven(d0, d1);
  r[7] = oddEven(d1, d0);
}

// Sixteen registers of four words cannot hold the block, so the rows go two
// at a time and the columns in two pairs, each written side by side so their
// dependency chains overlap.
struct Avx2Kernel {
  template <bool XorOld, class Hook>
  static void compress(const Block& x, const Block& y, Block& out, Block& feedForward,
                       Hook&& onFirstWord) {
    auto* xv = reinterpret_cast<const __m256i*>(x.v);
    auto* yv = reinterpret_cast<const __m256i*>(y.v);
    auto* ov = reinterpret_cast<__m256i*>(out.v);
    auto* fv = reinterpret_cast<__m256i*>(feedForward.v);
    for (int r = 0; r < 8; r += 2) {
      __m256i q[8];
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        const int i = 4 * r + k;
        q[k] = _mm256_xor_si256(_mm256_load_si256(xv + i), _mm256_load_si256(yv + i));
        _mm256_store_si256(fv + i,
                           XorOld ? _mm256_xor_si256(q[k], _mm256_load_si256(ov + i)) : q[k]);
      }
      permuteRow(q[0], q[1], q[2], q[3]);
      permuteRow(q[4], q[5], q[6], q[7]);
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) _mm256_store_si256(ov + 4 * r + k, q[k]);
    }
    for (int c = 0; c < 4; c += 2) {
      __m256i q[8], s[8];
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        q[k] = _mm256_load_si256(ov + 4 * k + c);
        s[k] = _mm256_load_si256(ov + 4 * k + c + 1);
      }
      permuteColumns(q);
      permuteColumns(s);
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        _mm256_store_si256(ov + 4 * k + c,
                           _mm256_xor_si256(q[k], _mm256_load_si256(fv + 4 * k + c)));
        _mm256_store_si256(ov + 4 * k + c + 1,
                           _mm256_xor_si256(s[k], _mm256_load_si256(fv + 4 * k + c + 1)));
      }
      if (c == 0) onFirstWord(out.v[0]);
    }
  }

  static void prefetch(const Block* b) {
    const char* p = reinterpret_cast<const char*>(b);
#pragma GCC unroll 16
    for (unsigned off = 0; off < sizeof(Block); off += 64) _mm_prefetch(p + off, _MM_HINT_T0);
  }
};

}  // namespace

void fillSegmentsAvx2(const Instance& instance, uint32_t pass, uint32_t slice, uint32_t firstLane,
                      uint32_t laneCount, uint32_t interleave, Scratch& scratch) {
  fillSegments<Avx2Kernel>(instance, pass, slice, firstLane, laneCount, interleave, scratch);
}

}  // namespace zorerid::crypto::argon2
