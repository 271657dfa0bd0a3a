// ML-KEM-768 against the C2SP CCTV known-answer data: intermediate values,
// special cases and the accumulated run. The NIST ACVP cases are in
// mlkem768_acvp_test.cpp.
//
// The intermediate and unlucky-sample files were made with the initial public
// draft of FIPS 203, whose K-PKE.KeyGen computes (ρ, σ) = G(d) where the final
// standard hashes d || k. Their d is therefore not used: the tests start from
// the ρ, σ, ek and dk they list, which are the same under both.
#include "zorerid/crypto/mlkem768.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/crypto/testing_only.h"
#include "support/kat_file.h"
#include "support/test_data.h"
#include "zorerid/crypto/hashes.h"
#include "zorerid/crypto/mlkem768_internal.h"

namespace zorerid::crypto::mlkem768 {
namespace {

using testsupport::KatFile;
using testsupport::toHex;

template <std::size_t N>
std::string hexOf(const std::array<uint8_t, N>& a) {
  return toHex(a.data(), a.size());
}
std::string hexOf(std::span<const uint8_t> s) { return toHex(s.data(), s.size()); }
std::string hexOf(const std::vector<uint8_t>& v) { return toHex(v); }

using internal::k;
using internal::n;
using internal::Poly;

// Hex of ByteEncode_12 of the given polynomials, concatenated.
std::string encoded(std::initializer_list<const Poly*> polys) {
  std::vector<uint8_t> out;
  for (const Poly* p : polys) {
    std::array<uint8_t, internal::kPolyBytes> b;
    internal::ByteEncode12(*p, b);
    out.insert(out.end(), b.begin(), b.end());
  }
  return toHex(out);
}

std::vector<uint16_t> coefficients(const Poly& p) { return {p.begin(), p.end()}; }

template <std::size_t N>
std::span<const uint8_t, N> fixed(const std::vector<uint8_t>& v) {
  EXPECT_EQ(v.size(), N);
  return std::span<const uint8_t, N>(v.data(), N);
}

// Every intermediate value of one key generation, encapsulation and
// decapsulation, recomputed step by step from the building blocks.
TEST(MLKEM768, IntermediateValuesMatch) {
  using namespace internal;
  KatFile kat("vectors/ml-kem-768/intermediate.txt");

  // K-PKE.KeyGen from step 2 on (step 1 of this file is the draft's G(d))
  kat.ignore("d");
  const auto rhoBytes = kat.takeHex("ρ"), sigmaBytes = kat.takeHex("σ");
  const auto rho = fixed<32>(rhoBytes), sigma = fixed<32>(sigmaBytes);

  std::array<Poly, k * k> A;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) SampleNTT(rho, j, i, A[i * k + j]);
  }
  const std::string a00 = kat.take("A[0, 0]");
  EXPECT_EQ(coefficients(A[0]), KatFile::listPart(a00));
  EXPECT_EQ(encoded({&A[0]}), hexOf(KatFile::hexPart(a00)));
  EXPECT_EQ(encoded({&A[0], &A[1], &A[2], &A[3], &A[4], &A[5], &A[6], &A[7], &A[8]}),
            hexOf(kat.takeHex("A")));

  PolyVec s, e;
  uint8_t N = 0;
  for (auto& si : s) SamplePolyCBD(sigma, N++, si);
  for (auto& ei : e) SamplePolyCBD(sigma, N++, ei);
  EXPECT_EQ(coefficients(s[0]), kat.takeList("s[0]"));
  EXPECT_EQ(encoded({&s[0], &s[1], &s[2]}), hexOf(kat.takeHex("s")));
  for (auto& si : s) NTT(si);
  EXPECT_EQ(coefficients(s[0]), kat.takeList("NTT(s[0])"));
  EXPECT_EQ(encoded({&s[0], &s[1], &s[2]}), hexOf(kat.takeHex("dkPKE")));
  EXPECT_EQ(encoded({&e[0], &e[1], &e[2]}), hexOf(kat.takeHex("e")));
  for (auto& ei : e) NTT(ei);
  EXPECT_EQ(encoded({&e[0], &e[1], &e[2]}), hexOf(kat.takeHex("NTT(e)")));
  PolyVec t;
  for (int i = 0; i < k; ++i) {
    t[i] = e[i];
    for (int j = 0; j < k; ++j) {
      Poly prod;
      MultiplyNTTs(A[i * k + j], s[j], prod);
      for (int c = 0; c < n; ++c) t[i][c] = static_cast<uint16_t>((t[i][c] + prod[c]) % q);
    }
  }
  EXPECT_EQ(encoded({&t[0], &t[1], &t[2]}), hexOf(kat.takeHex("t")));

  // ML-KEM.KeyGen_internal
  const auto ek = kat.takeHex("ek");
  EXPECT_EQ(encoded({&t[0], &t[1], &t[2]}) + hexOf(rho), hexOf(ek));
  EXPECT_EQ(hexOf(kat.takeHex("dkPKE")), hexOf(ek));  // the encryption key inside dk
  const auto z = kat.takeHex("z");
  std::array<uint8_t, 32> h;
  sha3_256({ek}, h);
  EXPECT_EQ(hexOf(h), hexOf(kat.takeHex("H(ek)")));
  const auto dkBytes = kat.takeHex("dk");
  EXPECT_EQ(hexOf(dkBytes), encoded({&s[0], &s[1], &s[2]}) + hexOf(ek) + hexOf(h) + hexOf(z));
  DecapsulationKey dk;
  ASSERT_TRUE(ParseDecapsulationKey(fixed<kDecapsulationKeySize>(dkBytes), dk));
  std::array<uint8_t, kDecapsulationKeySize> dkEncoded;
  dk.bytes(dkEncoded);
  EXPECT_EQ(hexOf(dkEncoded), hexOf(dkBytes));

  // ML-KEM.Encaps_internal and K-PKE.Encrypt
  const auto m = kat.takeHex("m");
  std::array<uint8_t, 64> Kr;
  sha3_512({m, h}, Kr);
  EXPECT_EQ(hexOf(std::span<const uint8_t>(Kr).first(32)), hexOf(kat.takeHex("K")));
  EXPECT_EQ(hexOf(std::span<const uint8_t>(Kr).last(32)), hexOf(kat.takeHex("r")));
  const std::span<const uint8_t, 32> r(Kr.data() + 32, 32);
  Poly mu;
  for (int i = 0; i < n; ++i) mu[i] = Decompress(m[i / 8] >> (i % 8) & 1, 1);
  EXPECT_EQ(encoded({&mu}), hexOf(kat.takeHex("μ")));
  EXPECT_EQ(encoded({&A[0], &A[3], &A[6], &A[1], &A[4], &A[7], &A[2], &A[5], &A[8]}),
            hexOf(kat.takeHex("A^T")));
  PolyVec y, e1;
  Poly e2;
  N = 0;
  for (auto& yi : y) SamplePolyCBD(r, N++, yi);
  for (auto& ei : e1) SamplePolyCBD(r, N++, ei);
  SamplePolyCBD(r, N++, e2);
  EXPECT_EQ(encoded({&y[0], &y[1], &y[2]}), hexOf(kat.takeHex("r")));
  for (auto& yi : y) NTT(yi);
  EXPECT_EQ(encoded({&y[0], &y[1], &y[2]}), hexOf(kat.takeHex("NTT(r)")));
  EXPECT_EQ(encoded({&e1[0], &e1[1], &e1[2]}), hexOf(kat.takeHex("e1")));
  EXPECT_EQ(encoded({&e2}), hexOf(kat.takeHex("e2")));
  auto innerProduct = [](const std::array<const Poly*, k>& f, const PolyVec& g) {
    Poly acc{};
    for (int j = 0; j < k; ++j) {
      Poly prod;
      MultiplyNTTs(*f[j], g[j], prod);
      for (int c = 0; c < n; ++c) acc[c] = static_cast<uint16_t>((acc[c] + prod[c]) % q);
    }
    NTTInverse(acc);
    return acc;
  };
  auto add = [](Poly& f, const Poly& g) {
    for (int c = 0; c < n; ++c) f[c] = static_cast<uint16_t>((f[c] + g[c]) % q);
  };
  PolyVec u;
  for (int i = 0; i < k; ++i) {
    u[i] = innerProduct({&A[i], &A[k + i], &A[2 * k + i]}, y);
    add(u[i], e1[i]);
  }
  EXPECT_EQ(encoded({&u[0], &u[1], &u[2]}), hexOf(kat.takeHex("u")));
  EXPECT_EQ(coefficients(u[0]), kat.takeList("u[0]"));
  auto compressed = [](const Poly& f, int bits) {
    Poly out;
    for (int c = 0; c < n; ++c) out[c] = Compress(f[c], bits);
    return out;
  };
  EXPECT_EQ(coefficients(compressed(u[0], du)), kat.takeList("compress(u[0])"));
  std::vector<uint8_t> c1(kC1Size);
  for (int i = 0; i < k; ++i) {
    ByteEncode(du, compressed(u[i], du), std::span(c1).subspan(32 * du * i, 32 * du));
  }
  EXPECT_EQ(hexOf(c1), hexOf(kat.takeHex("c1")));
  Poly v = innerProduct({&t[0], &t[1], &t[2]}, y);
  add(v, e2);
  add(v, mu);
  EXPECT_EQ(coefficients(v), kat.takeList("v"));
  EXPECT_EQ(coefficients(compressed(v, dv)), kat.takeList("compress(v)"));
  std::vector<uint8_t> c2(kC2Size);
  ByteEncode(dv, compressed(v, dv), c2);
  EXPECT_EQ(hexOf(c2), hexOf(kat.takeHex("c2")));
  const auto c = kat.takeHex("c");
  EXPECT_EQ(hexOf(c1) + hexOf(c2), hexOf(c));
  std::array<uint8_t, 32> K;
  std::array<uint8_t, kCiphertextSize> cGot;
  ASSERT_TRUE(TestingOnlyEncaps(fixed<kEncapsulationKeySize>(ek), fixed<32>(m), K, cGot));
  EXPECT_EQ(hexOf(cGot), hexOf(c));
  EXPECT_EQ(hexOf(K), hexOf(std::span<const uint8_t>(Kr).first(32)));

  // K-PKE.Decrypt and ML-KEM.Decaps_internal
  PolyVec uPrime;
  for (int i = 0; i < k; ++i) {
    ByteDecode(du, std::span<const uint8_t>(c).subspan(32 * du * i, 32 * du), uPrime[i]);
    for (auto& x : uPrime[i]) x = Decompress(x, du);
  }
  EXPECT_EQ(encoded({&uPrime[0], &uPrime[1], &uPrime[2]}), hexOf(kat.takeHex("uᵈ")));
  for (auto& ui : uPrime) NTT(ui);
  EXPECT_EQ(encoded({&uPrime[0], &uPrime[1], &uPrime[2]}), hexOf(kat.takeHex("NTT(uᵈ)")));
  Poly vPrime;
  ByteDecode(dv, std::span<const uint8_t>(c).subspan(kC1Size), vPrime);
  for (auto& x : vPrime) x = Decompress(x, dv);
  EXPECT_EQ(encoded({&vPrime}), hexOf(kat.takeHex("vᵈ")));
  Poly w = innerProduct({&s[0], &s[1], &s[2]}, uPrime);
  for (int i = 0; i < n; ++i) w[i] = static_cast<uint16_t>((vPrime[i] + q - w[i]) % q);
  EXPECT_EQ(encoded({&w}), hexOf(kat.takeHex("w")));
  std::array<uint8_t, 32> mPrime;
  KPKE_Decrypt(s, fixed<kCiphertextSize>(c), mPrime);
  EXPECT_EQ(hexOf(mPrime), hexOf(m));
  std::array<uint8_t, 32> KBar;
  shake256({z, c}, KBar);
  EXPECT_EQ(hexOf(KBar), hexOf(kat.takeHex("KBar")));
  Decaps(dk, fixed<kCiphertextSize>(c), K);
  EXPECT_EQ(hexOf(K), hexOf(std::span<const uint8_t>(Kr).first(32)));
}

// A rejection comparison that stopped at the first zero byte (as strcmp would)
// accepts this ciphertext; the full comparison rejects it.
TEST(MLKEM768, StrcmpCiphertextIsRejected) {
  KatFile kat("vectors/ml-kem-768/strcmp.txt");
  const auto dkBytes = kat.takeHex("dk");
  const auto c = kat.takeHex("c");
  const auto want = kat.takeHex("K");
  DecapsulationKey dk;
  ASSERT_TRUE(ParseDecapsulationKey(fixed<kDecapsulationKeySize>(dkBytes), dk));
  std::array<uint8_t, kSharedKeySize> K;
  Decaps(dk, fixed<kCiphertextSize>(c), K);
  EXPECT_EQ(hexOf(K), hexOf(want));
}

// Â needs far more SHAKE128 output than usual for the ρ inside this ek;
// encapsulation and decapsulation both expand it.
TEST(MLKEM768, UnluckySampleMatches) {
  KatFile kat("vectors/ml-kem-768/unluckysample.txt");
  kat.ignore("d");  // ek and dk came from them by the draft's key generation
  kat.ignore("z");
  const auto ek = kat.takeHex("ek"), dkBytes = kat.takeHex("dk"), m = kat.takeHex("m");
  const auto Kwant = kat.takeHex("K"), c = kat.takeHex("c");
  DecapsulationKey dk;
  ASSERT_TRUE(ParseDecapsulationKey(fixed<kDecapsulationKeySize>(dkBytes), dk));
  std::array<uint8_t, kSharedKeySize> K, KDecaps;
  std::array<uint8_t, kCiphertextSize> cGot;
  ASSERT_TRUE(TestingOnlyEncaps(fixed<kEncapsulationKeySize>(ek), fixed<32>(m), K, cGot));
  EXPECT_EQ(hexOf(cGot), hexOf(c));
  EXPECT_EQ(hexOf(K), hexOf(Kwant));
  Decaps(dk, cGot, KDecaps);
  EXPECT_EQ(hexOf(KDecaps), hexOf(Kwant));
}

// Every key of the file has a coefficient >= q and fails the modulus check.
TEST(MLKEM768, ModulusCheckRefusesOutOfRangeKeys) {
  const auto lines = testsupport::readTestLines("vectors/ml-kem-768/modulus.txt.gz");
  ASSERT_FALSE(lines.empty());
  int refused = 0, keys = 0;
  std::array<uint8_t, kSharedKeySize> K;
  std::array<uint8_t, kCiphertextSize> c;
  const std::array<uint8_t, 32> m{};
  for (const auto& line : lines) {
    if (line.empty()) continue;
    const auto ek = testsupport::fromHex(line);
    ASSERT_EQ(ek.size(), kEncapsulationKeySize);
    ++keys;
    refused += !TestingOnlyEncaps(fixed<kEncapsulationKeySize>(ek), m, K, c);
  }
  EXPECT_EQ(refused, keys);
}

// A decapsulation key whose H(ek) field does not match ek is refused (FIPS
// 203, section 7.3); a changed ciphertext yields the implicit-rejection key.
TEST(MLKEM768, HashCheckAndImplicitRejection) {
  const std::array<uint8_t, 32> d{1}, z{2}, m{3};
  DecapsulationKey dk;
  KeyGen_internal(d, z, dk);
  std::array<uint8_t, kDecapsulationKeySize> dkBytes;
  dk.bytes(dkBytes);
  DecapsulationKey parsed;
  ASSERT_TRUE(ParseDecapsulationKey(dkBytes, parsed));
  auto bad = dkBytes;
  bad[kDecapsulationKeySize - 64] ^= 1;  // inside H(ek)
  DecapsulationKey refused;
  EXPECT_FALSE(ParseDecapsulationKey(bad, refused));

  std::array<uint8_t, kSharedKeySize> K, KDecaps;
  std::array<uint8_t, kCiphertextSize> c;
  ASSERT_TRUE(TestingOnlyEncaps(dk.encapsulationKey(), m, K, c));
  Decaps(parsed, c, KDecaps);
  EXPECT_EQ(KDecaps, K);
  for (std::size_t at : {std::size_t{0}, kCiphertextSize - 1}) {
    auto changed = c;
    changed[at] ^= 0x80;
    std::array<uint8_t, 32> KBar;
    shake256({z, changed}, KBar);
    Decaps(dk, changed, KDecaps);
    EXPECT_EQ(KDecaps, KBar) << "byte " << at;
  }
}

// The accumulated run: `cases` key pairs, encapsulations and rejected
// ciphertexts drawn from one SHAKE-128 stream, everything absorbed into a
// second one whose first 32 bytes are `hash`. The file lists a short and a long
// run, in that order; `longRun` picks the second.
void expectAccumulatedHash(bool longRun) {
  KatFile kat("vectors/ml-kem-768/accumulated.txt");
  const auto streamStart = kat.takeHex("stream");
  if (longRun) {
    kat.ignore("cases");
    kat.ignore("hash");
  }
  const int cases = std::stoi(kat.take("cases"));
  const auto want = kat.takeHex("hash");
  if (!longRun) {
    kat.ignore("cases");
    kat.ignore("hash");
  }

  Xof in(Xof::Kind::kShake128);
  Xof out(Xof::Kind::kShake128);
  std::vector<uint8_t> start(streamStart.size());
  {
    Xof probe(Xof::Kind::kShake128);
    probe.squeeze(start);
  }
  EXPECT_EQ(hexOf(start), hexOf(streamStart));

  std::array<uint8_t, 32> d, z, m, K, KDecaps, KRejected;
  std::array<uint8_t, kCiphertextSize> ct, c;
  std::array<uint8_t, kDecapsulationKeySize> dkBytes;
  int mismatches = 0;
  for (int i = 0; i < cases; ++i) {
    in.squeeze(d);
    in.squeeze(z);
    in.squeeze(m);
    in.squeeze(ct);
    DecapsulationKey dk;
    KeyGen_internal(d, z, dk);
    dk.bytes(dkBytes);
    ASSERT_TRUE(TestingOnlyEncaps(dk.encapsulationKey(), m, K, c));
    DecapsulationKey parsed;
    ASSERT_TRUE(ParseDecapsulationKey(dkBytes, parsed));
    Decaps(parsed, c, KDecaps);
    mismatches += KDecaps != K;
    Decaps(parsed, ct, KRejected);
    out.absorb(dk.encapsulationKey());
    out.absorb(dkBytes);
    out.absorb(c);
    out.absorb(K);
    out.absorb(KRejected);
  }
  EXPECT_EQ(mismatches, 0);
  std::array<uint8_t, 32> got;
  out.squeeze(got);
  EXPECT_EQ(hexOf(got), hexOf(want));
}

TEST(MLKEM768, Accumulated10000CasesReachListedHash) { expectAccumulatedHash(false); }

// A million cases take minutes; run by hand:
//   zorerid_tests --gtest_also_run_disabled_tests --gtest_filter='*Accumulated1000000*'
TEST(MLKEM768, DISABLED_Accumulated1000000CasesReachListedHash) { expectAccumulatedHash(true); }

}  // namespace
}  // namespace zorerid::crypto::mlkem768
