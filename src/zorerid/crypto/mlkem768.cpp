// ML-KEM-768 as specified in FIPS 203 (August 2024). Section and algorithm
// numbers are the standard's, and so are the variable names.
//
// Coefficients are uint16_t values kept in [0, q). Reduction is Barrett's
// multiply-and-shift followed by a masked conditional subtraction; nothing
// that handles a secret uses '%', '/', a data-dependent branch or a
// data-dependent table index. Sampling from the matrix seed ρ and reading the
// encapsulation key work on public data and may branch.
#include "zorerid/crypto/mlkem768.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "securemem/pages.h"
#include "securemem/wipe.h"
#include "zorerid/crypto/hashes.h"
#include "zorerid/crypto/mlkem768_internal.h"
#include "zorerid/crypto/wiped.h"
#include "zorerid/declassify.h"

namespace zorerid::crypto::mlkem768 {
namespace internal {
namespace {

// Hides a value from the optimiser so that masks built from secrets stay
// arithmetic instead of being turned back into branches.
inline uint32_t valueBarrier(uint32_t x) {
  __asm__("" : "+r"(x));
  return x;
}

// a in [0, 2q) -> a mod q: subtract q, add it back when the result wrapped.
inline uint16_t reduceOnce(uint32_t a) {
  uint32_t x = a - q;
  x += q & valueBarrier(0u - (x >> 31));
  return static_cast<uint16_t>(x);
}

// Barrett reduction of any 32-bit value. With m = floor(2^32 / q) the
// estimated quotient (a * m) >> 32 is the true one or one less, so the
// remainder lies in [0, 2q) and one conditional subtraction finishes it.
constexpr uint64_t kBarrettMultiplier = (uint64_t{1} << 32) / q;

inline uint32_t barrettQuotient(uint32_t a) {
  return static_cast<uint32_t>((a * kBarrettMultiplier) >> 32);
}

inline uint16_t reduce(uint32_t a) { return reduceOnce(a - barrettQuotient(a) * q); }

inline uint16_t fieldAdd(uint16_t a, uint16_t b) { return reduceOnce(uint32_t{a} + b); }
inline uint16_t fieldSub(uint16_t a, uint16_t b) { return reduceOnce(uint32_t{a} + q - b); }
inline uint16_t fieldMul(uint16_t a, uint16_t b) { return reduce(uint32_t{a} * b); }

void polyAdd(Poly& f, const Poly& g) {
  for (int i = 0; i < n; ++i) f[i] = fieldAdd(f[i], g[i]);
}

// ζ = 17 is the primitive 256th root of unity modulo q (section 4.3).
constexpr uint32_t bitRev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

constexpr uint16_t powZeta(uint32_t e) {
  uint32_t v = 1;
  for (uint32_t t = 0; t < e; ++t) v = v * 17 % q;  // compile time, constants only
  return static_cast<uint16_t>(v);
}

// ζ^BitRev7(i) for the NTT, and ζ^(2 BitRev7(i) + 1) for MultiplyNTTs.
constexpr std::array<uint16_t, 128> kZetas = [] {
  std::array<uint16_t, 128> z{};
  for (uint32_t i = 0; i < 128; ++i) z[i] = powZeta(bitRev7(i));
  return z;
}();

constexpr std::array<uint16_t, 128> kGammas = [] {
  std::array<uint16_t, 128> g{};
  for (uint32_t i = 0; i < 128; ++i) g[i] = powZeta(2 * bitRev7(i) + 1);
  return g;
}();

constexpr uint16_t kInverse128 = 3303;  // 128^-1 mod q
static_assert(uint32_t{kInverse128} * 128 % q == 1);

// The two 12-bit values packed little-endian in three bytes.
inline void unpack12(const uint8_t* b, uint32_t& d1, uint32_t& d2) {
  d1 = b[0] | (uint32_t{b[1]} & 0x0f) << 8;
  d2 = b[1] >> 4 | uint32_t{b[2]} << 4;
}

// BaseCaseMultiply (Algorithm 12), added into acc. Each product sum stays
// below 2q^2 < 2^32, so it takes one Barrett reduction.
void multiplyAccumulate(Poly& acc, const Poly& f, const Poly& g) {
  for (int i = 0; i < 128; ++i) {
    const uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    const uint16_t c0 = reduce(a0 * b0 + uint32_t{fieldMul(a1, b1)} * kGammas[i]);
    const uint16_t c1 = reduce(a0 * b1 + a1 * b0);
    acc[2 * i] = fieldAdd(acc[2 * i], c0);
    acc[2 * i + 1] = fieldAdd(acc[2 * i + 1], c1);
  }
}

}  // namespace

// Compress_d and Decompress_d (section 4.2.1)

// round(2^d / q * x) mod 2^d, rounding halves up: divide x * 2^d by q with
// Barrett's quotient and remainder in [0, 2q), then add one for a remainder
// above q/2 and one more for a remainder above q + q/2, both taken from the
// sign bit of a subtraction.
uint16_t Compress(uint16_t x, int d) {
  const uint32_t dividend = uint32_t{x} << d;
  uint32_t quotient = barrettQuotient(dividend);
  const uint32_t remainder = dividend - quotient * q;
  quotient += (uint32_t{q / 2} - remainder) >> 31;
  quotient += (uint32_t{q + q / 2} - remainder) >> 31;
  return static_cast<uint16_t>(quotient & ((1u << d) - 1));
}

// round(q / 2^d * y)
uint16_t Decompress(uint16_t y, int d) {
  return static_cast<uint16_t>((uint32_t{y} * q + (1u << (d - 1))) >> d);
}

// ByteEncode_d and ByteDecode_d (Algorithms 5 and 6). The loops are shaped by
// d only; coefficients are shifted and masked, never compared.

void ByteEncode(int d, const Poly& F, std::span<uint8_t> B) {
  uint32_t acc = 0;
  int bits = 0;
  std::size_t out = 0;
  for (int i = 0; i < n; ++i) {
    acc |= uint32_t{F[i]} << bits;
    bits += d;
    while (bits >= 8) {
      B[out++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

void ByteDecode(int d, std::span<const uint8_t> B, Poly& F) {
  uint32_t acc = 0;
  int bits = 0;
  std::size_t in = 0;
  for (int i = 0; i < n; ++i) {
    while (bits < d) {
      acc |= uint32_t{B[in++]} << bits;
      bits += 8;
    }
    F[i] = static_cast<uint16_t>(acc & ((1u << d) - 1));
    acc >>= d;
    bits -= d;
  }
}

void ByteEncode12(const Poly& F, std::span<uint8_t, kPolyBytes> B) {
  for (int i = 0; i < n / 2; ++i) {
    const uint32_t d1 = F[2 * i], d2 = F[2 * i + 1];
    B[3 * i] = static_cast<uint8_t>(d1);
    B[3 * i + 1] = static_cast<uint8_t>(d1 >> 8 | d2 << 4);
    B[3 * i + 2] = static_cast<uint8_t>(d2 >> 4);
  }
}

// A 12-bit value is below 2q, so one masked subtraction reduces it.
void ByteDecode12(std::span<const uint8_t, kPolyBytes> B, Poly& F) {
  for (int i = 0; i < n / 2; ++i) {
    uint32_t d1, d2;
    unpack12(&B[3 * i], d1, d2);
    F[2 * i] = reduceOnce(d1);
    F[2 * i + 1] = reduceOnce(d2);
  }
}

// SampleNTT (Algorithm 7): rejection sampling from SHAKE128(ρ || j || i),
// read a rate-sized block (168 bytes, 56 candidates pairs) at a time.
void SampleNTT(std::span<const uint8_t, 32> rho, uint8_t j, uint8_t i, Poly& a) {
  Xof xof(Xof::Kind::kShake128);
  xof.absorb(rho);
  const uint8_t ji[2] = {j, i};
  xof.absorb(ji);
  uint8_t C[168];
  std::size_t pos = sizeof C;
  int count = 0;
  while (count < n) {
    if (pos == sizeof C) {
      xof.squeeze(C);
      pos = 0;
    }
    uint32_t d1, d2;
    unpack12(&C[pos], d1, d2);
    pos += 3;
    if (d1 < q) a[count++] = static_cast<uint16_t>(d1);
    if (d2 < q && count < n) a[count++] = static_cast<uint16_t>(d2);
  }
}

// SamplePolyCBD_2 (Algorithm 8) of PRF_2(s, b) (section 4.1). Each byte
// holds two coefficients: x and y are sums of bit pairs, the coefficient is
// x - y mod q.
void SamplePolyCBD(std::span<const uint8_t, 32> s, uint8_t b, Poly& f) {
  Wiped<std::array<uint8_t, 128>> B{};
  shake256({s, std::span<const uint8_t>(&b, 1)}, B);
  for (int i = 0; i < n / 2; ++i) {
    const uint32_t v = B[i];
    const uint32_t x0 = (v & 1) + (v >> 1 & 1), y0 = (v >> 2 & 1) + (v >> 3 & 1);
    const uint32_t x1 = (v >> 4 & 1) + (v >> 5 & 1), y1 = (v >> 6 & 1) + (v >> 7 & 1);
    f[2 * i] = reduceOnce(x0 + q - y0);
    f[2 * i + 1] = reduceOnce(x1 + q - y1);
  }
}

// NTT (Algorithm 9). The loops count blocks of 2 len = 2^(shift + 1)
// coefficients: with start += 2 len, clang computes the trip count with a
// division instruction (public operands, but the division check would have
// to take it on trust).
void NTT(Poly& f) {
  int i = 1;
  for (int shift = 7; shift >= 1; --shift) {
    const int len = 1 << shift;
    for (int block = 0; block < n >> (shift + 1); ++block) {
      const int start = block << (shift + 1);
      const uint16_t zeta = kZetas[i++];
      for (int j = start; j < start + len; ++j) {
        const uint16_t t = fieldMul(zeta, f[j + len]);
        f[j + len] = fieldSub(f[j], t);
        f[j] = fieldAdd(f[j], t);
      }
    }
  }
}

// NTT^-1 (Algorithm 10), its loops shaped as NTT's.
void NTTInverse(Poly& f) {
  int i = 127;
  for (int shift = 1; shift <= 7; ++shift) {
    const int len = 1 << shift;
    for (int block = 0; block < n >> (shift + 1); ++block) {
      const int start = block << (shift + 1);
      const uint16_t zeta = kZetas[i--];
      for (int j = start; j < start + len; ++j) {
        const uint16_t t = f[j];
        f[j] = fieldAdd(t, f[j + len]);
        f[j + len] = fieldMul(zeta, fieldSub(f[j + len], t));
      }
    }
  }
  for (auto& c : f) c = fieldMul(c, kInverse128);
}

// MultiplyNTTs (Algorithm 11)
void MultiplyNTTs(const Poly& f, const Poly& g, Poly& h) {
  Wiped<Poly> acc{};
  multiplyAccumulate(acc, f, g);
  h = acc;
}

// The encapsulation key (sections 5.2 and 7.2)

void ExpandEncryptionKey(std::span<const uint8_t, kEncapsulationKeySize> ek, EncryptionKey& out) {
  for (int i = 0; i < k; ++i) {
    ByteDecode12(ek.subspan(kPolyBytes * i).first<kPolyBytes>(), out.t[i]);
  }
  std::memcpy(out.rho.data(), ek.data() + kPolyBytes * k, 32);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      SampleNTT(out.rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i), out.a[i * k + j]);
    }
  }
}

bool ModulusCheck(std::span<const uint8_t, kEncapsulationKeySize> ek) {
  for (std::size_t i = 0; i < kPolyBytes * k; i += 3) {
    uint32_t d1, d2;
    unpack12(&ek[i], d1, d2);
    if (d1 >= q || d2 >= q) return false;
  }
  return true;
}

// K-PKE.Encrypt (Algorithm 14)
void KPKE_Encrypt(const EncryptionKey& ek, std::span<const uint8_t, 32> m,
                  std::span<const uint8_t, 32> r, std::span<uint8_t, kCiphertextSize> c) {
  struct Scratch {
    PolyVec y, e1, u;
    Poly e2, mu, v, compressed;
  };
  Wiped<Scratch> w{};
  uint8_t N = 0;
  for (int i = 0; i < k; ++i) SamplePolyCBD(r, N++, w.y[i]);
  for (int i = 0; i < k; ++i) SamplePolyCBD(r, N++, w.e1[i]);
  SamplePolyCBD(r, N++, w.e2);
  for (auto& yi : w.y) NTT(yi);  // ŷ

  // u = NTT^-1(Â^T ∘ ŷ) + e1
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) multiplyAccumulate(w.u[i], ek.a[j * k + i], w.y[j]);
    NTTInverse(w.u[i]);
    polyAdd(w.u[i], w.e1[i]);
  }
  // μ = Decompress_1(ByteDecode_1(m))
  for (int i = 0; i < n; ++i) w.mu[i] = Decompress(m[i / 8] >> (i % 8) & 1, 1);
  // v = NTT^-1(t̂^T ∘ ŷ) + e2 + μ
  for (int i = 0; i < k; ++i) multiplyAccumulate(w.v, ek.t[i], w.y[i]);
  NTTInverse(w.v);
  polyAdd(w.v, w.e2);
  polyAdd(w.v, w.mu);

  // c1 = ByteEncode_du(Compress_du(u)), c2 = ByteEncode_dv(Compress_dv(v))
  for (int i = 0; i < k; ++i) {
    for (int t = 0; t < n; ++t) w.compressed[t] = Compress(w.u[i][t], du);
    ByteEncode(du, w.compressed, c.subspan(32 * du * i, 32 * du));
  }
  for (int t = 0; t < n; ++t) w.compressed[t] = Compress(w.v[t], dv);
  ByteEncode(dv, w.compressed, c.subspan(kC1Size, kC2Size));
}

// K-PKE.Decrypt (Algorithm 15)
void KPKE_Decrypt(const PolyVec& s, std::span<const uint8_t, kCiphertextSize> c,
                  std::span<uint8_t, 32> m) {
  struct Scratch {
    PolyVec u;
    Poly v, w;
  };
  Wiped<Scratch> sc{};
  for (int i = 0; i < k; ++i) {
    ByteDecode(du, c.subspan(32 * du * i, 32 * du), sc.u[i]);
    for (auto& x : sc.u[i]) x = Decompress(x, du);  // u'
    NTT(sc.u[i]);
  }
  ByteDecode(dv, c.subspan(kC1Size, kC2Size), sc.v);
  for (auto& x : sc.v) x = Decompress(x, dv);  // v'

  // w = v' - NTT^-1(ŝ^T ∘ NTT(u'))
  for (int i = 0; i < k; ++i) multiplyAccumulate(sc.w, s[i], sc.u[i]);
  NTTInverse(sc.w);
  for (int i = 0; i < n; ++i) sc.w[i] = fieldSub(sc.v[i], sc.w[i]);

  // m = ByteEncode_1(Compress_1(w))
  std::memset(m.data(), 0, m.size());
  for (int i = 0; i < n; ++i) m[i / 8] |= static_cast<uint8_t>(Compress(sc.w[i], 1) << (i % 8));
}

}  // namespace internal

using namespace internal;

static_assert(std::is_trivially_destructible_v<DecapsulationKeyState>);

DecapsulationKey::DecapsulationKey() {
  void* p = securemem::allocatePages(sizeof(DecapsulationKeyState));
  if (p == nullptr) throw std::bad_alloc();
  st_.reset(new (p) DecapsulationKeyState());
}

void DecapsulationKey::Release::operator()(DecapsulationKeyState* st) const {
  securemem::releasePages(st, sizeof(DecapsulationKeyState));
}

DecapsulationKey::~DecapsulationKey() { securemem::wipe(st_.get(), sizeof(DecapsulationKeyState)); }

std::span<const uint8_t, kEncapsulationKeySize> DecapsulationKey::encapsulationKey() const {
  return st_->ekBytes;
}

void DecapsulationKey::bytes(std::span<uint8_t, kDecapsulationKeySize> dk) const {
  for (int i = 0; i < k; ++i) {
    ByteEncode12(st_->s[i], dk.subspan(kPolyBytes * i).first<kPolyBytes>());
  }
  auto rest = dk.subspan(kPolyBytes * k);
  std::memcpy(rest.data(), st_->ekBytes.data(), kEncapsulationKeySize);
  std::memcpy(rest.data() + kEncapsulationKeySize, st_->h.data(), 32);
  std::memcpy(rest.data() + kEncapsulationKeySize + 32, st_->z.data(), 32);
}

// ML-KEM.KeyGen_internal (Algorithm 16) with K-PKE.KeyGen (Algorithm 13).
void KeyGen_internal(std::span<const uint8_t, kSeedSize> d, std::span<const uint8_t, kSeedSize> z,
                     DecapsulationKey& dk) {
  DecapsulationKeyState& st = dk.state();
  Wiped<std::array<uint8_t, 64>> rhoSigma{};  // (ρ, σ) = G(d || k)
  const uint8_t kByte = k;
  sha3_512({d, std::span<const uint8_t>(&kByte, 1)}, rhoSigma);
  const std::span<const uint8_t, 32> sigma(rhoSigma.data() + 32, 32);
  std::memcpy(st.ek.rho.data(), rhoSigma.data(), 32);
  KAVRIN_DECLASSIFY(st.ek.rho, "rho is part of the public encapsulation key");

  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      SampleNTT(st.ek.rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i), st.ek.a[i * k + j]);
    }
  }
  Wiped<PolyVec> e{};
  uint8_t N = 0;
  for (int i = 0; i < k; ++i) SamplePolyCBD(sigma, N++, st.s[i]);
  for (int i = 0; i < k; ++i) SamplePolyCBD(sigma, N++, e[i]);
  for (auto& si : st.s) NTT(si);  // ŝ
  for (auto& ei : e) NTT(ei);     // ê

  // t̂ = Â ∘ ŝ + ê
  for (int i = 0; i < k; ++i) {
    st.ek.t[i] = e[i];
    for (int j = 0; j < k; ++j) multiplyAccumulate(st.ek.t[i], st.ek.a[i * k + j], st.s[j]);
    ByteEncode12(st.ek.t[i], std::span(st.ekBytes).subspan(kPolyBytes * i).first<kPolyBytes>());
  }
  std::memcpy(st.ekBytes.data() + kPolyBytes * k, st.ek.rho.data(), 32);
  KAVRIN_DECLASSIFY(st.ekBytes, "the encapsulation key is public");
  KAVRIN_DECLASSIFY(st.ek.t, "t-hat is the encapsulation key, decoded");
  sha3_256({st.ekBytes}, st.h);
  std::memcpy(st.z.data(), z.data(), 32);
}

bool ParseDecapsulationKey(std::span<const uint8_t, kDecapsulationKeySize> bytes,
                           DecapsulationKey& dk) {
  const auto ek = bytes.subspan<kPolyBytes * k, kEncapsulationKeySize>();
  const auto h = bytes.subspan<kPolyBytes * k + kEncapsulationKeySize, 32>();
  const auto z = bytes.subspan<kPolyBytes * k + kEncapsulationKeySize + 32, 32>();
  std::array<uint8_t, 32> hashed;
  sha3_256({ek}, hashed);
  if (CRYPTO_memcmp(hashed.data(), h.data(), 32) != 0) return false;

  DecapsulationKeyState& st = dk.state();
  for (int i = 0; i < k; ++i)
    ByteDecode12(bytes.subspan(kPolyBytes * i).first<kPolyBytes>(), st.s[i]);
  std::memcpy(st.ekBytes.data(), ek.data(), kEncapsulationKeySize);
  ExpandEncryptionKey(ek, st.ek);
  std::memcpy(st.h.data(), h.data(), 32);
  std::memcpy(st.z.data(), z.data(), 32);
  return true;
}

// ML-KEM.Decaps_internal (Algorithm 18)
void Decaps(const DecapsulationKey& dk, std::span<const uint8_t, kCiphertextSize> c,
            std::span<uint8_t, kSharedKeySize> K) {
  const DecapsulationKeyState& st = dk.state();
  Wiped<std::array<uint8_t, 32>> mPrime{};
  KPKE_Decrypt(st.s, c, mPrime);

  Wiped<std::array<uint8_t, 64>> KrPrime{};  // (K', r') = G(m' || h)
  sha3_512({mPrime, st.h}, KrPrime);
  Wiped<std::array<uint8_t, 32>> KBar{};  // J(z || c)
  shake256({st.z, c}, KBar);

  Wiped<std::array<uint8_t, kCiphertextSize>> cPrime{};
  KPKE_Encrypt(st.ek, mPrime, std::span<const uint8_t, 32>(KrPrime.data() + 32, 32), cPrime);

  // K = K' if c = c', else K̄. CRYPTO_memcmp reads every byte whatever they
  // hold; its result d (zero or not) becomes the byte mask keep, all ones
  // exactly when d = 0, through the sign bit of d | -d instead of a branch.
  // The barrier must stay: without it clang 19 sees that keep is 0 or 0xff,
  // picks one of the two keys' addresses with a cmov and loads through it, a
  // memory address that depends on whether the ciphertext was accepted
  // (scripts/ct-check.sh fails on that).
  const uint32_t d = static_cast<uint32_t>(CRYPTO_memcmp(c.data(), cPrime.data(), c.size()));
  const uint32_t differs = valueBarrier((d | (0u - d)) >> 31);
  const uint8_t keep = static_cast<uint8_t>(differs - 1);
  for (std::size_t i = 0; i < kSharedKeySize; ++i) {
    K[i] = static_cast<uint8_t>(KBar[i] ^ (keep & (KrPrime[i] ^ KBar[i])));
  }
}

}  // namespace zorerid::crypto::mlkem768
