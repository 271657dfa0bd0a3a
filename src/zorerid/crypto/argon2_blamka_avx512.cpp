// The Argon2 compression function G (RFC 9106 section 3.5) with AVX-512F:
// eight words per register, two rows or four columns of the block at a time.
// Compiled with -mavx512f and called only after the CPU is known to have it.
#include <immintrin.h>

#include "zorerid/crypto/argon2_fill_impl.h"

namespace zorerid::crypto::argon2 {
namespace {

#define KAVRIN_INLINE inline __attribute__((always_inline))

// x + y + 2 * trunc(x) * trunc(y) on each word.
KAVRIN_INLINE __m512i fBlaMka(__m512i x, __m512i y) {
  const __m512i m = _mm512_mul_epu32(x, y);
  return _mm512_add_epi64(_mm512_add_epi64(x, y), _mm512_add_epi64(m, m));
}

KAVRIN_INLINE void gb(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = fBlaMka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 32);
  c = fBlaMka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 24);
  a = fBlaMka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 16);
  c = fBlaMka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 63);
}

// (x[1], y[0]) in each 128-bit quarter.
KAVRIN_INLINE __m512i oddEven(__m512i x, __m512i y) {
  return _mm512_castpd_si512(
      _mm512_shuffle_pd(_mm512_castsi512_pd(x), _mm512_castsi512_pd(y), 0x55));
}

// 128-bit quarters (x0, x1, y0, y1) and (x2, x3, y2, y3).
KAVRIN_INLINE __m512i lowHalves(__m512i x, __m512i y) {
  return _mm512_shuffle_i64x2(x, y, _MM_SHUFFLE(1, 0, 1, 0));
}
KAVRIN_INLINE __m512i highHalves(__m512i x, __m512i y) {
  return _mm512_shuffle_i64x2(x, y, _MM_SHUFFLE(3, 2, 3, 2));
}

// The whole block lives in q[0..15] (eight words each) between the row and
// the column rounds; the four independent row pairs are written side by side
// so their dependency chains overlap.
struct Avx512Kernel {
  template <bool XorOld, class Hook>
  static void compress(const Block& x, const Block& y, Block& out, Block& feedForward,
                       Hook&& onFirstWord) {
    auto* xv = reinterpret_cast<const __m512i*>(x.v);
    auto* yv = reinterpret_cast<const __m512i*>(y.v);
    auto* ov = reinterpret_cast<__m512i*>(out.v);
    auto* fv = reinterpret_cast<__m512i*>(feedForward.v);
    __m512i q[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      q[i] = _mm512_xor_si512(_mm512_load_si512(xv + i), _mm512_load_si512(yv + i));
      _mm512_store_si512(fv + i, XorOld ? _mm512_xor_si512(q[i], _mm512_load_si512(ov + i)) : q[i]);
    }

    // Rows 2r and 2r+1 are q[4r .. 4r+3]; each 256-bit half of a, b, c, d
    // holds v0..v3, v4..v7, v8..v11, v12..v15 of one row. The diagonal step
    // rotates b, c and d by one, two and three words within each half.
    __m512i a[4], b[4], c[4], d[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      a[r] = lowHalves(q[4 * r], q[4 * r + 2]);
      b[r] = highHalves(q[4 * r], q[4 * r + 2]);
      c[r] = lowHalves(q[4 * r + 1], q[4 * r + 3]);
      d[r] = highHalves(q[4 * r + 1], q[4 * r + 3]);
    }
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) gb(a[r], b[r], c[r], d[r]);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      b[r] = _mm512_permutex_epi64(b[r], _MM_SHUFFLE(0, 3, 2, 1));
      c[r] = _mm512_permutex_epi64(c[r], _MM_SHUFFLE(1, 0, 3, 2));
      d[r] = _mm512_permutex_epi64(d[r], _MM_SHUFFLE(2, 1, 0, 3));
    }
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) gb(a[r], b[r], c[r], d[r]);
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      b[r] = _mm512_permutex_epi64(b[r], _MM_SHUFFLE(2, 1, 0, 3));
      c[r] = _mm512_permutex_epi64(c[r], _MM_SHUFFLE(1, 0, 3, 2));
      d[r] = _mm512_permutex_epi64(d[r], _MM_SHUFFLE(0, 3, 2, 1));
      q[4 * r] = lowHalves(a[r], b[r]);
      q[4 * r + 1] = lowHalves(c[r], d[r]);
      q[4 * r + 2] = highHalves(a[r], b[r]);
      q[4 * r + 3] = highHalves(c[r], d[r]);
    }

    // Columns 4h .. 4h+3 of row k are q[2k + h]: per 128-bit quarter, the
    // 16-byte register of row k of one column, i.e. v(2k), v(2k+1) of that
    // column's P input. Diagonals pair (v0, v5, v10, v15), (v1, v6, v11, v12)
    // and (v2, v7, v8, v13), (v3, v4, v9, v14). The two halves are independent
    // and overlap in the core anyway; ending the first one early lets the
    // caller learn the first word of the result while the second still runs.
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      gb(q[h], q[4 + h], q[8 + h], q[12 + h]);
      gb(q[2 + h], q[6 + h], q[10 + h], q[14 + h]);
      __m512i b0 = oddEven(q[4 + h], q[6 + h]), b1 = oddEven(q[6 + h], q[4 + h]);
      __m512i c0 = q[10 + h], c1 = q[8 + h];
      __m512i d0 = oddEven(q[14 + h], q[12 + h]), d1 = oddEven(q[12 + h], q[14 + h]);
      gb(q[h], b0, c0, d0);
      gb(q[2 + h], b1, c1, d1);
      q[4 + h] = oddEven(b1, b0);
      q[6 + h] = oddEven(b0, b1);
      q[8 + h] = c1;
      q[10 + h] = c0;
      q[12 + h] = oddEven(d0, d1);
      q[14 + h] = oddEven(d1, d0);
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        const int i = 2 * k + h;
        _mm512_store_si512(ov + i, _mm512_xor_si512(q[i], _mm512_load_si512(fv + i)));
      }
      if (h == 0) onFirstWord(out.v[0]);
    }
  }

  static void prefetch(const Block* b) {
    const char* p = reinterpret_cast<const char*>(b);
#pragma GCC unroll 16
    for (unsigned off = 0; off < sizeof(Block); off += 64) _mm_prefetch(p + off, _MM_HINT_T0);
  }
};

}  // namespace

void fillSegmentsAvx512(const Instance& instance, uint32_t pass, uint32_t slice, uint32_t firstLane,
                        uint32_t laneCount, uint32_t interleave, Scratch& scratch) {
  fillSegments<Avx512Kernel>(instance, pass, slice, firstLane, laneCount, interleave, scratch);
}

}  // namespace zorerid::crypto::argon2
