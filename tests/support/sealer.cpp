/*
 * Builds encrypted containers for tests: a marshalled header followed by AES-GCM chunks that each
 * authenticate the whole header. The passphrase path derives the file key straight from the
 * password with Argon2id. The PQ path uses the derived bytes to make an X-Wing key pair instead,
 * and seals a given file key to it in the header's HPKE box. The header must be final before any
 * chunk is sealed, since the chunk size and nonce prefix are read back from its bytes and a later
 * change would break every tag.
 */
#include "support/sealer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/crypto/testing_only.h"
#include "zorerid/crypto/aes_gcm.h"
#include "zorerid/crypto/argon2id.h"
#include "zorerid/crypto/hpke.h"
#include "zorerid/crypto/xwing.h"
#include "zorerid/pq.h"

namespace testsupport {
namespace {

// Most significant byte first: 0x00010000 is written as 00 01 00 00. The function be32 reverses
// this.
void putBE32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Needs four readable bytes at p. Each byte is widened before its shift, so a top byte of 0x80 or
// more does not shift into the sign of an int.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Writes no length, so a reader has to know N from the header's layout.
template <std::size_t N>
void putBytes(std::vector<uint8_t>& out, const std::array<uint8_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}

}  // namespace

// The order of the fields is the format. TestingOnlySealChunks reads the chunk size at offset 8
// and the nonce prefix at offset 12, so a change to the common part here must be matched there. A
// mode other than 1, 2 or 3 gets the common part alone.
std::vector<uint8_t> TestingOnlyMarshalHeader(const TestingOnlyHeaderFields& f) {
  std::vector<uint8_t> out;
  putBytes(out, f.magic);
  out.push_back(f.version);
  out.push_back(f.cipher);
  out.push_back(f.mode);
  out.push_back(f.flags);
  putBE32(out, f.chunkSize);
  putBytes(out, f.noncePrefix);
  if (f.mode == 1) {
    putBytes(out, f.keyID);
    putBytes(out, f.hpkeBox);
  } else if (f.mode == 2 || f.mode == 3) {
    putBE32(out, f.time);
    putBE32(out, f.memoryKiB);
    out.push_back(f.threads);
    putBytes(out, f.salt);
    // Mode 3 carries both sets: the Argon2id parameters first, then the key ID and box that mode 1
    // has directly after the common part.
    if (f.mode == 3) {
      putBytes(out, f.keyID);
      putBytes(out, f.hpkeBox);
    }
  }
  return out;
}

// The same password, salt and cost give the same key, which is why the header stores the salt and
// cost. A failed derivation fails the test but still returns the array.
std::array<uint8_t, 32> TestingOnlyDeriveKey(std::span<const uint8_t> password,
                                             std::span<const uint8_t, 16> salt, uint32_t time,
                                             uint32_t memoryKiB, uint8_t threads) {
  std::array<uint8_t, 32> key{};
  const zorerid::crypto::Argon2Cost cost{.t = time, .mKiB = memoryKiB, .p = threads};
#if KAVRIN_HAVE_LIBARGON2
  zorerid::Error e = zorerid::crypto::Argon2idLibargon2(password, salt, cost, key);
#else
  // No libargon2 for this target: the engine's own Argon2id, which the RFC
  // 9106 vectors check on this target and libargon2 checks on Linux.
  zorerid::Error e = zorerid::crypto::Argon2id(password, salt, cost, key);
#endif
  EXPECT_TRUE(e.ok()) << e.message();
  return key;
}

std::vector<uint8_t> TestingOnlySealChunk(std::span<const uint8_t, 32> key,
                                          std::span<const uint8_t, 7> noncePrefix, uint32_t index,
                                          bool last, std::span<const uint8_t> aad,
                                          std::span<const uint8_t> plain) {
  auto aead = zorerid::crypto::AesGcm::New(key);
  EXPECT_TRUE(aead.has_value());
  // The nonce is the 7-byte prefix, the index in four big-endian bytes and the last flag. Index
  // 258 as the last chunk ends in 00 00 01 02 01. A chunk moved to another index, or given the
  // other flag, no longer authenticates.
  std::array<uint8_t, 12> nonce{};
  std::copy(noncePrefix.begin(), noncePrefix.end(), nonce.begin());
  nonce[7] = static_cast<uint8_t>(index >> 24);
  nonce[8] = static_cast<uint8_t>(index >> 16);
  nonce[9] = static_cast<uint8_t>(index >> 8);
  nonce[10] = static_cast<uint8_t>(index);
  nonce[11] = last ? 1 : 0;
  // The output is the ciphertext plus the tag, so an empty chunk still takes kGcmTagLen bytes.
  std::vector<uint8_t> out(plain.size() + zorerid::crypto::kGcmTagLen);
  EXPECT_TRUE(aead->seal(nonce, aad, plain, out));
  return out;
}

std::vector<std::vector<uint8_t>> TestingOnlySealChunks(std::span<const uint8_t, 32> fileKey,
                                                        std::span<const uint8_t> rawHeader,
                                                        std::span<const uint8_t> plaintext,
                                                        FinalChunkLayout layout) {
  // The header must hold at least 19 bytes, and its chunk size must be above 0 for off to advance.
  const uint32_t chunkSize = be32(&rawHeader[8]);
  const std::span<const uint8_t, 7> prefix(&rawHeader[12], 7);
  std::vector<std::vector<uint8_t>> chunks;
  std::size_t off = 0;
  uint32_t index = 0;
  for (;;) {
    // With chunk size 4, 9 bytes give chunks of 4, 4 and 1 in either layout. 8 bytes give 4 and 4
    // in the flag-last layout, and otherwise 4, 4 and an empty last chunk. Empty plaintext gives
    // one empty last chunk.
    const std::size_t n = std::min<std::size_t>(chunkSize, plaintext.size() - off);
    const bool endsHere = off + n == plaintext.size();
    // A full chunk that ends the data is the last one only in the flag-last layout.
    const bool last = endsHere && (n < chunkSize || layout == FinalChunkLayout::FlagLast);
    chunks.push_back(
        TestingOnlySealChunk(fileKey, prefix, index++, last, rawHeader, plaintext.subspan(off, n)));
    off += n;
    if (last) break;
  }
  return chunks;
}

std::vector<uint8_t> TestingOnlySealContainer(std::span<const uint8_t, 32> fileKey,
                                              std::span<const uint8_t> rawHeader,
                                              std::span<const uint8_t> plaintext,
                                              FinalChunkLayout layout) {
  return TestingOnlyJoin(rawHeader, TestingOnlySealChunks(fileKey, rawHeader, plaintext, layout));
}

// Fields not set here keep the initial values of TestingOnlyHeaderFields.
TestingOnlyHeaderFields TestingOnlyPassphraseSetup::headerFields() const {
  TestingOnlyHeaderFields f;
  f.mode = 2;
  f.chunkSize = chunkSize;
  f.noncePrefix = noncePrefix;
  f.time = time;
  f.memoryKiB = memoryKiB;
  f.threads = threads;
  f.salt = salt;
  return f;
}

std::vector<uint8_t> TestingOnlySealPassphrase(const TestingOnlyPassphraseSetup& setup,
                                               std::span<const uint8_t> plaintext) {
  const std::vector<uint8_t> header = TestingOnlyMarshalHeader(setup.headerFields());
  const std::array<uint8_t, 32> key =
      TestingOnlyDeriveKey(setup.password, setup.salt, setup.time, setup.memoryKiB, setup.threads);
  return TestingOnlySealContainer(key, header, plaintext, setup.layout);
}

// Leaves the key ID and the box to TestingOnlySealPQBox.
TestingOnlyHeaderFields TestingOnlyPQSetup::headerFields() const {
  TestingOnlyHeaderFields f = passphrase.headerFields();
  f.mode = 3;
  return f;
}

// Returns void because ASSERT macros need that, so the result goes into fields. A failed ASSERT
// leaves only this function, and the caller carries on.
void TestingOnlySealPQBox(TestingOnlyHeaderFields& fields, std::span<const uint8_t, 32> ikm,
                          std::span<const uint8_t, 32> fileKey,
                          std::span<const uint8_t, 64> encapSeed,
                          const std::array<uint8_t, 8>* keyIDOverride) {
  namespace xwing = zorerid::crypto::xwing;
  xwing::PrivateKey sk;
  ASSERT_TRUE(xwing::DeriveKeyPair(ikm, sk));
  // An override lets the header name a key ID that does not belong to the derived key.
  fields.keyID = keyIDOverride ? *keyIDOverride : zorerid::KeyIDFromPublicKey(sk.publicKey());
  // The HPKE info comes from the first bytes of this header, so the fields in that prefix must be
  // set by now and must not change afterwards.
  const std::vector<uint8_t> header = TestingOnlyMarshalHeader(fields);
  ASSERT_GE(header.size(), zorerid::kHPKEInfoPrefixLen);
  const auto info =
      zorerid::buildHPKEInfo(std::span<const uint8_t>(header).first<zorerid::kHPKEInfoPrefixLen>());
  // This span writes straight into the fields: the encapsulation first, then the sealed file key.
  const std::span<uint8_t, zorerid::kHPKEBoxLen> box(fields.hpkeBox);
  ASSERT_TRUE(zorerid::crypto::hpke::TestingOnlySeal(sk.publicKey(), encapSeed, info, {}, fileKey,
                                                     box.first<xwing::kEncapsulationSize>(),
                                                     box.subspan<xwing::kEncapsulationSize>()));
}

std::vector<uint8_t> TestingOnlySealPQPassphrase(const TestingOnlyPQSetup& pq,
                                                 std::span<const uint8_t> plaintext) {
  const TestingOnlyPassphraseSetup& p = pq.passphrase;
  TestingOnlyHeaderFields fields = pq.headerFields();
  const std::array<uint8_t, 32> ikm =
      TestingOnlyDeriveKey(p.password, p.salt, p.time, p.memoryKiB, p.threads);
  TestingOnlySealPQBox(fields, ikm, pq.fileKey, pq.encapSeed);
  // Marshalled only now, because the call above has just filled in the key ID and the box.
  const std::vector<uint8_t> header = TestingOnlyMarshalHeader(fields);
  return TestingOnlySealContainer(pq.fileKey, header, plaintext, p.layout);
}

// Adds no separators, so chunk boundaries follow only from the chunk size plus the tag length.
std::vector<uint8_t> TestingOnlyJoin(std::span<const uint8_t> head,
                                     const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> out(head.begin(), head.end());
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

std::vector<uint8_t> TestingOnlyPattern(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  // The state of this xorshift generator must not be 0, or it would stay 0. The seed changes only
  // the low 8 bits, so the upper bits of the constant keep it nonzero. For one seed, a shorter
  // pattern is the start of a longer one.
  uint32_t x = 0x9E3779B9u ^ seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace testsupport
