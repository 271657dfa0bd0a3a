// Costs of the mode 3 key unwrapping apart from Argon2id: the key pair from
// the 32-byte seed material, ML-KEM-768 and hybrid decapsulation, and the whole
// unwrap of a sealed header box.
#include <benchmark/benchmark.h>

#include <array>

#include "support/crypto/testing_only.h"
#include "support/sealer.h"
#include "support/test_data.h"
#include "zorerid/crypto/mlkem768.h"
#include "zorerid/crypto/xwing.h"
#include "zorerid/format.h"
#include "zorerid/pq.h"

namespace {

using namespace zorerid;
using namespace zorerid::crypto;

// Fixed inputs make each run do the same work. Bytes not listed are zero.
const std::array<uint8_t, 32> kIkm{0x42, 1, 2, 3};
const std::array<uint8_t, 64> kEncapSeed{7, 7, 7};

// The private key object is made inside the loop, so its construction and destruction are part of
// the measured time.
void BM_DeriveKeyPair(benchmark::State& state) {
  for (auto _ : state) {
    xwing::PrivateKey sk;
    benchmark::DoNotOptimize(xwing::DeriveKeyPair(kIkm, sk));
    benchmark::DoNotOptimize(sk.publicKey().data());
  }
}
BENCHMARK(BM_DeriveKeyPair)->Unit(benchmark::kMicrosecond);

// Key generation and encapsulation happen once, before the loop, so only decapsulation is timed.
// The ciphertext is made for this very key, which makes the loop measure the matching case, not
// the rejection of a foreign ciphertext.
void BM_MLKEM768Decaps(benchmark::State& state) {
  mlkem768::DecapsulationKey dk;
  mlkem768::KeyGen_internal(std::span<const uint8_t, 32>(kIkm),
                            std::span<const uint8_t, 32>(kIkm), dk);
  std::array<uint8_t, 32> K;
  std::array<uint8_t, mlkem768::kCiphertextSize> c;
  mlkem768::TestingOnlyEncaps(dk.encapsulationKey(), std::span<const uint8_t, 32>(kIkm), K, c);
  for (auto _ : state) {
    // K is overwritten in each pass; the shared secret from encapsulation is not needed again.
    mlkem768::Decaps(dk, c, K);
    benchmark::DoNotOptimize(K.data());
  }
}
BENCHMARK(BM_MLKEM768Decaps)->Unit(benchmark::kMicrosecond);

// Has the same shape as the ML-KEM benchmark, but on the hybrid key: setup derives the pair and
// encapsulates to its public key, then the loop repeats Decap on one encapsulation.
void BM_XWingDecap(benchmark::State& state) {
  xwing::PrivateKey sk;
  xwing::DeriveKeyPair(kIkm, sk);
  std::array<uint8_t, 32> ss;
  std::array<uint8_t, xwing::kEncapsulationSize> enc;
  xwing::TestingOnlyEncap(sk.publicKey(), kEncapSeed, ss, enc);
  for (auto _ : state) {
    benchmark::DoNotOptimize(xwing::Decap(sk, enc, ss));
    benchmark::DoNotOptimize(ss.data());
  }
}
BENCHMARK(BM_XWingDecap)->Unit(benchmark::kMicrosecond);

// Derivation, key id, information string and HPKE open: everything mode 3
// adds after Argon2id.
void BM_UnwrapPQFileKey(benchmark::State& state) {
  // Order matters in this setup: the mode is set before sealing, and the box is sealed before the
  // header is marshalled, so the parsed bytes describe the finished box. The seed material used
  // for sealing must be the one given to the unwrap below.
  testsupport::TestingOnlyHeaderFields fields;
  fields.mode = 3;
  const std::array<uint8_t, 32> fileKey{9};
  testsupport::TestingOnlySealPQBox(fields, kIkm, fileKey, kEncapSeed);
  const auto raw = testsupport::TestingOnlyMarshalHeader(fields);
  MemorySource src(raw);
  // Parsing stays outside the loop and is not timed. The unwrap takes both the decoded fields and
  // the raw header bytes from this result.
  const ParsedHeader parsed = parseHeader(src).value();
  std::array<uint8_t, 32> out;
  for (auto _ : state) {
    Error e = unwrapPQFileKey(parsed.fields, parsed.raw, kIkm, out);
    // A failed unwrap could stop early and look fast, so it is reported as an error instead of a
    // time.
    if (!e.ok()) state.SkipWithError("unwrap failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_UnwrapPQFileKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
