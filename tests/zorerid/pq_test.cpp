// Mode 3: key pair from the password, key identifier, information string and
// the HPKE box, through unwrapPQFileKey and DecryptPassphraseWithLimits.
#include "zorerid/pq.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/engine_doubles.h"
#include "support/fixture_manifest.h"
#include "support/sealer.h"
#include "support/test_data.h"
#include "zorerid/crypto/hpke.h"
#include "zorerid/format.h"
#include "zorerid/stream.h"

namespace zorerid {
namespace {

using testsupport::bytesOf;
using testsupport::RecordingObserver;
using testsupport::RecordingSink;
using testsupport::ScriptedSource;
using testsupport::TestingOnlyDeriveKey;
using testsupport::TestingOnlyPQSetup;

// Fixed inputs make every container reproducible, and one Argon2id pass over 64 KiB keeps the many
// derivations quick. The 1024-byte chunk size lets short plaintexts span several chunks. The byte
// patterns differ by position, so swapped or shifted bytes would change the result.
TestingOnlyPQSetup smallSetup() {
  TestingOnlyPQSetup pq;
  auto& p = pq.passphrase;
  p.password = bytesOf("青岚 correct horse");
  for (std::size_t i = 0; i < p.salt.size(); ++i) p.salt[i] = static_cast<uint8_t>(i * 11 + 1);
  p.time = 1;
  p.memoryKiB = 64;
  p.threads = 1;
  p.chunkSize = 1024;
  p.noncePrefix = {1, 2, 3, 4, 5, 6, 7};
  for (std::size_t i = 0; i < 32; ++i) pq.fileKey[i] = static_cast<uint8_t>(0xC0 + i);
  for (std::size_t i = 0; i < 64; ++i) pq.encapSeed[i] = static_cast<uint8_t>(3 * i);
  return pq;
}

// A parse failure is recorded but does not stop the caller, which goes on with a default
// ParsedHeader, so later expectations in the same test may fail as a consequence.
ParsedHeader parsed(std::span<const uint8_t> container) {
  MemorySource src(container);
  Result<ParsedHeader> h = parseHeader(src);
  EXPECT_TRUE(h.has_value()) << h.error().message();
  return h.value_or(ParsedHeader{});
}

// The Argon2id output the header's own parameters give for the password.
std::array<uint8_t, 32> argon2Of(const header& h, std::span<const uint8_t> password) {
  return TestingOnlyDeriveKey(password, h.salt, h.params.Time, h.params.MemoryKiB,
                              h.params.Threads);
}

// Repeats the derivation from the password: Argon2id output, X-Wing key pair, then the identifier
// of its public key. The HPKE box is not consulted, so the answer tells whether a changed header
// would get past the identifier test.
bool keyIDMatches(const header& h, std::span<const uint8_t> password) {
  crypto::xwing::PrivateKey sk;
  EXPECT_TRUE(crypto::xwing::DeriveKeyPair(argon2Of(h, password), sk));
  return KeyIDFromPublicKey(sk.publicKey()) == h.keyID;
}

struct Outcome {
  Error err;
  RecordingSink sink;
  RecordingObserver observer;
  std::size_t consumed = 0;
};

// Runs one decryption under the default limits. The zeroing check sits here so that it covers
// failed decryptions as well as successful ones, and consumed shows how far into the container the
// reader went.
Outcome decrypt(std::span<const uint8_t> container, std::span<const uint8_t> password) {
  Outcome o;
  ScriptedSource src(container);
  o.err = DecryptPassphraseWithLimits(o.sink, src, password, DefaultLimits(), &o.observer);
  o.consumed = src.consumed();
  EXPECT_TRUE(o.observer.allZero()) << "key material or a stream buffer was not zeroed";
  return o;
}

// The information string and key identifier of a container made by the
// independent encryptor.
TEST(PQ, FixtureInfoStringAndKeyID) {
  const testsupport::Json* s02 = testsupport::fixtureCase("s02");
  ASSERT_NE(s02, nullptr);
  const auto password = testsupport::fromHex((*s02)["password_hex"].str());
  ASSERT_FALSE(password.empty());
  const auto container = testsupport::readTestFile("fixtures/s02-m3-text.kvenc");
  const ParsedHeader p = parsed(container);
  ASSERT_EQ(p.fields.mode, ModePQPassphrase);

  const auto info = buildHPKEInfo(std::span<const uint8_t>(p.raw).first<kHPKEInfoPrefixLen>());
  // The 79 bytes are the 26-byte label, one zero byte and the first 52 header bytes. That prefix
  // ends with the key identifier, just before the box, so everything ahead of the box is bound
  // into the HPKE information string.
  ASSERT_EQ(info.size(), 79u);
  EXPECT_EQ(std::string(info.begin(), info.begin() + 26), "PQC1-MLKEM768X25519-SHA256");
  EXPECT_EQ(info[26], 0);
  EXPECT_TRUE(std::equal(info.begin() + 27, info.end(), p.raw.begin()));
  EXPECT_TRUE(keyIDMatches(p.fields, password));
}

TEST(PQ, SealedContainersOpen) {
  // With 1024-byte chunks these sizes cover no data, a partial chunk, exactly one full chunk, and
  // 1024 + 1024 + 452 bytes over three chunks.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{2500}}) {
    SCOPED_TRACE(n);
    const TestingOnlyPQSetup pq = smallSetup();
    const auto plain = testsupport::TestingOnlyPattern(n, 5);
    const auto container = testsupport::TestingOnlySealPQPassphrase(pq, plain);
    Outcome o = decrypt(container, pq.passphrase.password);
    ASSERT_TRUE(o.err.ok()) << o.err.message();
    EXPECT_EQ(o.sink.data, plain);
    // An empty plaintext is one 16-byte final chunk and writes nothing.
    if (n == 0) {
      EXPECT_EQ(container.size(), kPQHeaderLen + 16);
    }
    const auto names = o.observer.names();
    const auto fileKey = std::find(names.begin(), names.end(), kFileKeyName);
    const auto argon2 = std::find(names.begin(), names.end(), kArgon2OutputName);
    // Compares the first position of each name in the observer's list. A missing file key gives
    // end(), which fails the comparison; a missing Argon2 output would satisfy it, hence the
    // second condition.
    EXPECT_TRUE(fileKey < argon2 && argon2 != names.end()) << "file key not zeroed first";
  }
}

TEST(PQ, UnwrapGivesTheSealedFileKeyOrZero) {
  const TestingOnlyPQSetup pq = smallSetup();
  const auto container = testsupport::TestingOnlySealPQPassphrase(pq, bytesOf("x"));
  const ParsedHeader p = parsed(container);
  const auto ikm = argon2Of(p.fields, pq.passphrase.password);
  std::array<uint8_t, 32> fileKey;
  // The filler makes an untouched buffer visible: success must replace it with the file key, and
  // the failure below must replace it with zeros.
  fileKey.fill(0xAA);
  EXPECT_TRUE(unwrapPQFileKey(p.fields, p.raw, ikm, fileKey).ok());
  EXPECT_EQ(fileKey, pq.fileKey);

  header changed = p.fields;
  // The last box byte belongs to the authentication tag, so the key identifier still matches and
  // the HPKE open has to fail. Only the parsed field changes and p.raw stays as it was, so the
  // test relies on the box being taken from the fields.
  changed.hpkeBox.back() ^= 1;
  fileKey.fill(0xAA);
  const Error err = unwrapPQFileKey(changed, p.raw, ikm, fileKey);
  EXPECT_TRUE(err.is(ErrAuthFailed));
  EXPECT_EQ(err.message(), ErrAuthFailed.text);
  EXPECT_EQ(fileKey, (std::array<uint8_t, 32>{}));
}

// Where a changed header byte is caught: at the key identifier test (the
// derived key pair no longer matches) or at the HPKE open (it still matches).
enum class CaughtAt { KeyID, Open };

// Offsets count from the start of the container: nonce prefix 12 to 18, salt 28 to 43, key
// identifier 44 to 51, then the box from 52 to 1219. The box holds 1088 bytes of ML-KEM
// ciphertext, a 32-byte X25519 share and the 48-byte sealed key with its tag. The mask is XORed
// into the byte.
struct PQFlip {
  const char* name;
  std::size_t offset;
  uint8_t mask;
  CaughtAt at;
};

class PQHeaderChanges : public ::testing::TestWithParam<PQFlip> {};

TEST_P(PQHeaderChanges, FailAuthenticationBeforeThePayload) {
  const TestingOnlyPQSetup pq = smallSetup();
  auto container =
      testsupport::TestingOnlySealPQPassphrase(pq, testsupport::TestingOnlyPattern(1500));
  container[GetParam().offset] ^= GetParam().mask;
  const ParsedHeader p = parsed(container);
  // Confirms that the row reaches the check it names, since both checks report the same error and
  // message. A nonce prefix change leaves the key pair alone but alters the information string, so
  // it is caught at the open.
  EXPECT_EQ(keyIDMatches(p.fields, pq.passphrase.password), GetParam().at == CaughtAt::Open);

  Outcome o = decrypt(container, pq.passphrase.password);
  EXPECT_TRUE(o.err.is(ErrAuthFailed)) << o.err.message();
  EXPECT_EQ(o.err.message(), ErrAuthFailed.text);
  EXPECT_TRUE(o.sink.data.empty());
  EXPECT_EQ(o.consumed, kPQHeaderLen) << "payload read before the key was unwrapped";
}

// Time 1 -> 3 stays within the limits.
INSTANTIATE_TEST_SUITE_P(
    Header, PQHeaderChanges,
    ::testing::Values(PQFlip{"KeyIDFirst", 44, 0x01, CaughtAt::KeyID},
                      PQFlip{"KeyIDLast", 51, 0x80, CaughtAt::KeyID},
                      PQFlip{"SaltFirst", 28, 0x01, CaughtAt::KeyID},
                      PQFlip{"SaltLast", 43, 0x10, CaughtAt::KeyID},
                      PQFlip{"Time", 22, 0x02, CaughtAt::KeyID},
                      PQFlip{"NoncePrefixFirst", 12, 0x01, CaughtAt::Open},
                      PQFlip{"NoncePrefixLast", 18, 0x80, CaughtAt::Open},
                      PQFlip{"MLKEMCiphertextFirst", 52, 0x01, CaughtAt::Open},
                      PQFlip{"MLKEMCiphertextLast", 52 + 1087, 0x40, CaughtAt::Open},
                      PQFlip{"X25519Share", 52 + 1100, 0x04, CaughtAt::Open},
                      PQFlip{"SealedKeyFirst", 52 + 1120, 0x01, CaughtAt::Open},
                      PQFlip{"SealedKeyTagLast", 1219, 0x80, CaughtAt::Open}),
    [](const auto& info) { return std::string(info.param.name); });

// A box sealed consistently with a wrong key identifier would open; the key
// identifier test alone refuses it.
TEST(PQ, KeyIDMismatchIsRefusedEvenWhenTheBoxWouldOpen) {
  const TestingOnlyPQSetup pq = smallSetup();
  auto fields = pq.headerFields();
  const auto ikm =
      TestingOnlyDeriveKey(pq.passphrase.password, pq.passphrase.salt, pq.passphrase.time,
                           pq.passphrase.memoryKiB, pq.passphrase.threads);
  const std::array<uint8_t, 8> wrongID{1, 2, 3, 4, 5, 6, 7, 8};
  // The box is sealed with the wrong identifier in its information string. This must come before
  // the header is marshalled, because the header carries both the identifier and the box.
  testsupport::TestingOnlySealPQBox(fields, ikm, pq.fileKey, pq.encapSeed, &wrongID);
  const auto header = testsupport::TestingOnlyMarshalHeader(fields);
  const auto container = testsupport::TestingOnlySealContainer(
      pq.fileKey, header, bytesOf("hello"), testsupport::FinalChunkLayout::FlagLast);

  crypto::xwing::PrivateKey sk;
  ASSERT_TRUE(crypto::xwing::DeriveKeyPair(ikm, sk));
  const auto info = buildHPKEInfo(std::span<const uint8_t>(header).first<kHPKEInfoPrefixLen>());
  const std::span<const uint8_t, kHPKEBoxLen> box(fields.hpkeBox);
  std::array<uint8_t, 32> opened{};
  // Opening the box directly proves that it is valid for this password and header, so the refusal
  // below can come only from the identifier comparison. The first 1120 bytes are the encapsulated
  // key, the remaining 48 the sealed file key.
  ASSERT_TRUE(crypto::hpke::Open(sk, info, box.first<1120>(), box.subspan<1120>(), {}, opened));

  Outcome o = decrypt(container, pq.passphrase.password);
  EXPECT_TRUE(o.err.is(ErrAuthFailed));
  EXPECT_EQ(o.err.message(), ErrAuthFailed.text);
  EXPECT_TRUE(o.sink.data.empty());
}

TEST(PQ, WrongPasswordIsRefusedAtTheKeyID) {
  const TestingOnlyPQSetup pq = smallSetup();
  const auto container = testsupport::TestingOnlySealPQPassphrase(pq, bytesOf("secret"));
  // A trailing space and a missing last letter show that the password bytes are used exactly,
  // without trimming.
  for (std::string pw : {"青岚 correct horse ", "青岚 correct hors", "x"}) {
    SCOPED_TRACE(pw);
    EXPECT_FALSE(keyIDMatches(parsed(container).fields, bytesOf(pw)));
    Outcome o = decrypt(container, bytesOf(pw));
    EXPECT_EQ(o.err.message(), ErrAuthFailed.text);
    EXPECT_EQ(o.consumed, kPQHeaderLen);
  }
}

}  // namespace
}  // namespace zorerid
