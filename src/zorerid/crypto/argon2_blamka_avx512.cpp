// The Argon2 compression function G (RFC 9106 section 3.5) with AVX-512F:
// eight words per register, two rows or four columns of the block at a time.
// Compiled with -mavx512f and called only after the CPU is known to have it.
#include <immintrin.h>

#include "zorerid/crypto/argon2_fill_impl.h"

namespace zorerid::crypto::argon2 {
namespace {

// x + y + 2 * trunc(x) * trunc(y) on each word.
inline __m512i fBlaMka(__m512i x, __m512i y) {
  const __m512i m = _mm512_mul_epu32(x, y);
  return _mm512_add_epi64(_mm512_add_epi64(x, y), _mm512_add_epi64(m, m));
}

inline void gb(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = fBlaMka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 32);
  c = fBlaMka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 24);
  a = fBlaMka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 16);
  c = fBlaMka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 63);
}

// P on two rows at once: each 256-bit half of A, B, C, D holds v0..v3, v4..v7,
// v8..v11, v12..v15 of one row; the diagonal step rotates B, C and D by one,
// two and three words within each half.
inline void permuteRows(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  gb(a, b, c, d);
  b = _mm512_permutex_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm512_permutex_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm512_permutex_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  gb(a, b, c, d);
  b = _mm512_permutex_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm512_permutex_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm512_permutex_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// (x[1], y[0]) in each 128-bit quarter.
inline __m512i oddEven(__m512i x, __m512i y) {
  return _mm512_castpd_si512(
      _mm512_shuffle_pd(_mm512_castsi512_pd(x), _mm512_castsi512_pd(y), 0x55));
}

// P on four columns at once. r[k] holds, per 128-bit quarter, the 16-byte
// register of row k of one column, so v(2k), v(2k+1) of that column's P input
// are r[k].
inline void permuteColumns(__m512i* r) {
  gb(r[0], r[2], r[4], r[6]);
  gb(r[1], r[3], r[5], r[7]);
  __m512i b0 = oddEven(r[2], r[3]), b1 = oddEven(r[3], r[2]);
  __m512i c0 = r[5], c1 = r[4];
  __m512i d0 = oddEven(r[7], r[6]), d1 = oddEven(r[6], r[7]);
  gb(r[0], b0, c0, d0);
  gb(r[1], b1, c1, d1);
  r[2] = oddEven(b1, b0);
  r[3] = oddEven(b0, b1);
  r[4] = c1;
  r[5] = c0;
  r[6] = oddEven(d0, d1);
  r[7] = oddEven(d1, d0);
}

struct Avx512Kernel {
  template <bool XorOld, class Hook>
  static void compress(const Block& x, const Block& y, Block& out, Block& feedForward,
                       Hook&& onFirstWord) {
    auto* xv = reinterpret_cast<const __m512i*>(x.v);
    auto* yv = reinterpret_cast<const __m512i*>(y.v);
    auto* ov = reinterpret_cast<__m512i*>(out.v);
    auto* fv = reinterpret_cast<__m512i*>(feedForward.v);
    // Rows 2r and 2r+1 are registers 4r .. 4r+3: (v0..v7, v8..v15) of each.
    for (int r = 0; r < 4; ++r) {
      __m512i q[4];
      for (int k = 0; k < 4; ++k) {
        const int i = 4 * r + k;
        q[k] = _mm512_xor_si512(_mm512_load_si512(xv + i), _mm512_load_si512(yv + i));
        _mm512_store_si512(fv + i,
                           XorOld ? _mm512_xor_si512(q[k], _mm512_load_si512(ov + i)) : q[k]);
      }
      __m512i a = _mm512_shuffle_i64x2(q[0], q[2], _MM_SHUFFLE(1, 0, 1, 0));
      __m512i b = _mm512_shuffle_i64x2(q[0], q[2], _MM_SHUFFLE(3, 2, 3, 2));
      __m512i c = _mm512_shuffle_i64x2(q[1], q[3], _MM_SHUFFLE(1, 0, 1, 0));
      __m512i d = _mm512_shuffle_i64x2(q[1], q[3], _MM_SHUFFLE(3, 2, 3, 2));
      permuteRows(a, b, c, d);
      _mm512_store_si512(ov + 4 * r + 0, _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(1, 0, 1, 0)));
      _mm512_store_si512(ov + 4 * r + 1, _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(1, 0, 1, 0)));
      _mm512_store_si512(ov + 4 * r + 2, _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(3, 2, 3, 2)));
      _mm512_store_si512(ov + 4 * r + 3, _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(3, 2, 3, 2)));
    }
    // Columns 4c .. 4c+3 of row k are register 2k + c.
    for (int c = 0; c < 2; ++c) {
      __m512i q[8];
      for (int k = 0; k < 8; ++k) q[k] = _mm512_load_si512(ov + 2 * k + c);
      permuteColumns(q);
      for (int k = 0; k < 8; ++k) {
        _mm512_store_si512(ov + 2 * k + c,
                           _mm512_xor_si512(q[k], _mm512_load_si512(fv + 2 * k + c)));
      }
      if (c == 0) onFirstWord(out.v[0]);
    }
  }

  static void prefetch(const Block* b) {
    const char* p = reinterpret_cast<const char*>(b);
    for (unsigned off = 0; off < sizeof(Block); off += 64) _mm_prefetch(p + off, _MM_HINT_T0);
  }
};

}  // namespace

void fillSegmentsAvx512(const Instance& instance, uint32_t pass, uint32_t slice, uint32_t firstLane,
                        uint32_t laneCount, uint32_t interleave, Scratch& scratch) {
  fillSegments<Avx512Kernel>(instance, pass, slice, firstLane, laneCount, interleave, scratch);
}

}  // namespace zorerid::crypto::argon2
