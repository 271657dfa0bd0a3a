// The building blocks of ML-KEM-768 (FIPS 203), exposed for the known-answer
// tests of intermediate values and for the test-only encapsulation. Not for
// other callers: the public interface is mlkem768.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zorerid/crypto/mlkem768.h"

namespace zorerid::crypto::mlkem768::internal {

inline constexpr int n = 256;
inline constexpr int k = 3;
inline constexpr int du = 10;
inline constexpr int dv = 4;
inline constexpr uint16_t q = 3329;

inline constexpr std::size_t kPolyBytes = 384;  // ByteEncode_12 of one polynomial
inline constexpr std::size_t kC1Size = 32 * du * k;
inline constexpr std::size_t kC2Size = 32 * dv;

// A polynomial of R_q or of T_q; every coefficient is kept in [0, q). Which
// of the two a value is follows from its name (ŝ in T_q, s in R_q), as in
// the standard.
using Poly = std::array<uint16_t, n>;
using PolyVec = std::array<Poly, k>;

// The K-PKE encryption key, expanded: t̂, Â (Â[i][j] at a[i*k + j]) and ρ.
struct EncryptionKey {
  PolyVec t;
  std::array<Poly, k * k> a;
  std::array<uint8_t, 32> rho;
};

struct DecapsulationKeyState {
  PolyVec s;  // ŝ
  EncryptionKey ek;
  std::array<uint8_t, kEncapsulationKeySize> ekBytes;
  std::array<uint8_t, 32> h;  // H(ek)
  std::array<uint8_t, 32> z;
};

// Compress_d and Decompress_d (section 4.2.1), constant time.
uint16_t Compress(uint16_t x, int d);
uint16_t Decompress(uint16_t y, int d);

// ByteEncode_d and ByteDecode_d (Algorithms 5 and 6) for d < 12; out and in
// hold 32*d bytes, the coefficients are below 2^d.
void ByteEncode(int d, const Poly& F, std::span<uint8_t> B);
void ByteDecode(int d, std::span<const uint8_t> B, Poly& F);
// ByteEncode_12 and ByteDecode_12; the decoder reduces modulo q without a
// branch, so it serves for secret polynomials.
void ByteEncode12(const Poly& F, std::span<uint8_t, kPolyBytes> B);
void ByteDecode12(std::span<const uint8_t, kPolyBytes> B, Poly& F);

// SampleNTT (Algorithm 7) from ρ || j || i. Works on public data only.
void SampleNTT(std::span<const uint8_t, 32> rho, uint8_t j, uint8_t i, Poly& a);
// SamplePolyCBD_2 (Algorithm 8) of PRF_2(s, b) = SHAKE256(s || b, 128).
void SamplePolyCBD(std::span<const uint8_t, 32> s, uint8_t b, Poly& f);

// NTT and NTT^-1 (Algorithms 9 and 10), in place.
void NTT(Poly& f);
void NTTInverse(Poly& f);
// MultiplyNTTs (Algorithm 11): h = f̂ ∘ ĝ.
void MultiplyNTTs(const Poly& f, const Poly& g, Poly& h);

// Reads ek into its expanded form; t̂ is decoded modulo q as K-PKE.Encrypt
// does. ModulusCheck is the encapsulation-key check of section 7.2.
void ExpandEncryptionKey(std::span<const uint8_t, kEncapsulationKeySize> ek, EncryptionKey& out);
bool ModulusCheck(std::span<const uint8_t, kEncapsulationKeySize> ek);

// K-PKE.Encrypt and K-PKE.Decrypt (Algorithms 14 and 15).
void KPKE_Encrypt(const EncryptionKey& ek, std::span<const uint8_t, 32> m,
                  std::span<const uint8_t, 32> r, std::span<uint8_t, kCiphertextSize> c);
void KPKE_Decrypt(const PolyVec& s, std::span<const uint8_t, kCiphertextSize> c,
                  std::span<uint8_t, 32> m);

}  // namespace zorerid::crypto::mlkem768::internal
