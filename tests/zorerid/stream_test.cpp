/*
 * Runs DecryptPassphraseWithLimits from start to end on containers built in memory, and looks at
 * the error, the bytes written, the bytes read and the buffers reported as wiped. A sealed
 * container or a bare header goes into decrypt(), which drives it through a scripted source, a
 * recording sink and an observer and hands all results back as one Outcome. Wipe names are
 * compared as an ordered list, so they also show how far a run got: none before key derivation,
 * two keys when unwrapping fails, and two buffers plus the Argon2 output once chunks are
 * processed.
 */
#include "zorerid/stream.h"

#include <gtest/gtest.h>

#include "support/engine_doubles.h"
#include "support/sealer.h"
#include "support/test_data.h"
#include "zorerid/chunk.h"

namespace zorerid {
namespace {

using testsupport::bytesOf;
using testsupport::FinalChunkLayout;
using testsupport::RecordingObserver;
using testsupport::RecordingSink;
using testsupport::ScriptedSource;
using testsupport::TestingOnlyHeaderFields;
using testsupport::TestingOnlyMarshalHeader;
using testsupport::TestingOnlyPassphraseSetup;

// A kind that belongs to the test alone, so meeting it in a result proves that the sink's own
// error came back.
constexpr ErrorKind kSinkFull{"test sink: full"};

// Other tests depend on these numbers: the header flips start from time 2, memory 256, one lane
// and chunk size 1024, and the sink test expects one write to carry 1024 bytes.
TestingOnlyPassphraseSetup smallSetup() {
  TestingOnlyPassphraseSetup setup;
  setup.password = bytesOf("correct horse 电池 staple");
  // Gives 0, 7, 14 and so on. The salt fills header offsets 28 to 43, so the last value is 15 * 7
  // = 105 and the cast loses nothing.
  for (std::size_t i = 0; i < setup.salt.size(); ++i) setup.salt[i] = static_cast<uint8_t>(i * 7);
  setup.time = 2;
  setup.memoryKiB = 256;
  setup.threads = 1;
  setup.chunkSize = 1024;
  setup.noncePrefix = {9, 8, 7, 6, 5, 4, 3};
  return setup;
}

struct Outcome {
  Error err;
  RecordingSink sink;
  RecordingObserver observer;
  std::size_t consumed = 0;
};

Outcome decrypt(std::span<const uint8_t> container, std::span<const uint8_t> password,
                Limits limits = DefaultLimits(), RecordingSink sink = {}) {
  Outcome o;
  o.sink = std::move(sink);
  ScriptedSource src(container);
  // Sink and observer are members of the Outcome, so what they record is still there for the
  // caller after the source is gone.
  o.err = DecryptPassphraseWithLimits(o.sink, src, password, limits, &o.observer);
  o.consumed = src.consumed();
  // This also holds when nothing was wiped, as in the early failures, so it cannot show that a
  // wipe took place. Tests that need that compare names() as well.
  EXPECT_TRUE(o.observer.allZero()) << "key material or a stream buffer was not zeroed";
  return o;
}

// Order and count both matter: a missing, repeated or extra wipe makes the comparison fail.
const std::vector<std::string> kModeTwoWipes{std::string(kPlaintextBufferName),
                                             std::string(kCiphertextBufferName),
                                             std::string(kArgon2OutputName)};

TEST(DecryptPassphraseWithLimits, SealedContainersDecryptInBothLayouts) {
  for (auto layout : {FinalChunkLayout::FlagLast, FinalChunkLayout::BareFinal}) {
    // With 1024-byte chunks these are an empty plaintext, exactly two full chunks, and two full
    // chunks plus 952 bytes.
    for (std::size_t n : {std::size_t{0}, std::size_t{2048}, std::size_t{3000}}) {
      SCOPED_TRACE(n);
      TestingOnlyPassphraseSetup setup = smallSetup();
      setup.layout = layout;
      const auto plain = testsupport::TestingOnlyPattern(n);
      const auto container = testsupport::TestingOnlySealPassphrase(setup, plain);
      Outcome o = decrypt(container, setup.password);
      ASSERT_TRUE(o.err.ok()) << o.err.message();
      EXPECT_EQ(o.sink.data, plain);
      EXPECT_EQ(o.consumed, container.size());
      EXPECT_EQ(o.observer.names(), kModeTwoWipes);
    }
  }
}

// With several lanes, Argon2 blocks can refer to other lanes, which a single lane never exercises.
// The sealer and the decryptor must derive the same key here, or authentication fails. The 5000
// bytes make four full chunks and one of 904.
TEST(DecryptPassphraseWithLimits, FourLanesMatchTheReferenceArgon2id) {
  TestingOnlyPassphraseSetup setup = smallSetup();
  setup.threads = 4;
  setup.time = 3;
  setup.memoryKiB = 4096;
  const auto plain = testsupport::TestingOnlyPattern(5000);
  Outcome o = decrypt(testsupport::TestingOnlySealPassphrase(setup, plain), setup.password);
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_EQ(o.sink.data, plain);
}

// Failures that happen before any key derivation: nothing is derived, so the
// observer sees no key material at all.
struct EarlyCase {
  const char* name;
  std::vector<uint8_t> container;
  std::string password;
  // Points at a constant with static storage, so copies of the case stay valid.
  const ErrorKind* kind;
  std::string message;
  std::size_t consumed;
};

// Each entry pairs an input with the exact number of bytes read before the refusal, which pins the
// order of the checks as well as their result.
std::vector<EarlyCase> earlyCases() {
  std::vector<EarlyCase> out;
  TestingOnlyHeaderFields kem;
  kem.mode = 1;
  kem.chunkSize = 65536;
  const auto kemHeader = TestingOnlyMarshalHeader(kem);
  TestingOnlyHeaderFields bigChunk;
  bigChunk.chunkSize = 67108864;
  bigChunk.time = 1;
  bigChunk.memoryKiB = 1024;
  bigChunk.threads = 2;
  TestingOnlyHeaderFields hugeMemory;
  hugeMemory.time = 1;
  hugeMemory.memoryKiB = 1048576;
  hugeMemory.threads = 4;

  out.push_back({"EmptyPasswordBeforeReadingTheSource",
                 {},
                 "",
                 &ErrEmptyPassphrase,
                 std::string(ErrEmptyPassphrase.text),
                 0});
  // This header would break the memory limit if it were read. Zero bytes consumed and the
  // passphrase error show that the password check comes first.
  out.push_back({"EmptyPasswordWithValidContainer", TestingOnlyMarshalHeader(hugeMemory), "",
                 &ErrEmptyPassphrase, std::string(ErrEmptyPassphrase.text), 0});
  out.push_back({"TenByteSource", std::vector<uint8_t>(10, 'P'), "pw", &ErrInvalidContainer,
                 "zorerid: not a valid PQC container: file too short", 10});
  out.push_back({"CompleteKEMHeaderIsModeMismatch", kemHeader, "pw", &ErrModeMismatch,
                 std::string(ErrModeMismatch.text), 1195});
  // One byte short of the 1195-byte header above. Truncation is reported instead of the mode
  // mismatch, so the header must be read whole before its mode is judged.
  out.push_back({"TruncatedKEMHeaderIsReadFirst",
                 std::vector<uint8_t>(kemHeader.begin(), kemHeader.end() - 1), "pw",
                 &ErrInvalidContainer, "zorerid: not a valid PQC container: truncated KEM header",
                 1194});
  // The result is a resource error and not an invalid container: the header parses, all 44 bytes
  // of it, and only the limits turn it down.
  out.push_back({"FormatChunkCeilingRefusedByLimits", TestingOnlyMarshalHeader(bigChunk), "pw",
                 &ErrResourceLimit,
                 "zorerid: decryption resource limit exceeded (memory=1024 KiB, passes=1, "
                 "lanes=2, chunk=67108864 bytes)",
                 44});
  // 1048576 KiB is 1 GiB. The chunk size in the message is the default of the header fields, since
  // hugeMemory does not set one.
  out.push_back({"GibibyteOfMemoryRefusedBeforeArgon2id", TestingOnlyMarshalHeader(hugeMemory),
                 "pw", &ErrResourceLimit,
                 "zorerid: decryption resource limit exceeded (memory=1048576 KiB, passes=1, "
                 "lanes=4, chunk=1024 bytes)",
                 44});
  return out;
}

class EarlyFailures : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyFailures, AreReportedBeforeAnyKeyIsDerived) {
  const EarlyCase& c = GetParam();
  Outcome o = decrypt(c.container, bytesOf(c.password));
  EXPECT_TRUE(o.err.is(*c.kind)) << o.err.message();
  EXPECT_EQ(o.err.message(), c.message);
  EXPECT_EQ(o.consumed, c.consumed);
  EXPECT_TRUE(o.observer.events.empty());
  EXPECT_TRUE(o.sink.data.empty());
}

INSTANTIATE_TEST_SUITE_P(Order, EarlyFailures, ::testing::ValuesIn(earlyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The mask is XORed into one header byte. For Threads, 1 ^ 0x02 gives 3, while a mask of 0x01
// would give 0 lanes, which Argon2 does not allow.
struct HeaderFlip {
  const char* name;
  std::size_t offset;
  uint8_t mask;
};

class HeaderByteChanges : public ::testing::TestWithParam<HeaderFlip> {};

// The wipe list shows that key derivation and the stream stage were reached, yet no plaintext may
// leave before the first chunk authenticates. A changed header gives the same error as a wrong
// password.
TEST_P(HeaderByteChanges, FailAuthentication) {
  const TestingOnlyPassphraseSetup setup = smallSetup();
  auto container =
      testsupport::TestingOnlySealPassphrase(setup, testsupport::TestingOnlyPattern(1500));
  container[GetParam().offset] ^= GetParam().mask;
  Outcome o = decrypt(container, setup.password);
  EXPECT_TRUE(o.err.is(ErrAuthFailed)) << o.err.message();
  EXPECT_EQ(o.err.message(), ErrAuthFailed.text);
  EXPECT_TRUE(o.sink.data.empty());
  EXPECT_EQ(o.observer.names(), kModeTwoWipes);
}

// Each change keeps the header valid: Time 2→3, MemoryKiB 256→257, Threads 1→3,
// ChunkSize 1024→1025.
INSTANTIATE_TEST_SUITE_P(
    Header, HeaderByteChanges,
    ::testing::Values(HeaderFlip{"ChunkSize", 11, 0x01}, HeaderFlip{"NoncePrefixFirst", 12, 0x80},
                      HeaderFlip{"NoncePrefixLast", 18, 0x01}, HeaderFlip{"Time", 22, 0x01},
                      HeaderFlip{"MemoryKiB", 26, 0x01}, HeaderFlip{"Threads", 27, 0x02},
                      HeaderFlip{"SaltFirst", 28, 0x01}, HeaderFlip{"SaltMiddle", 35, 0x40},
                      HeaderFlip{"SaltLast", 43, 0x80}),
    [](const auto& info) { return std::string(info.param.name); });

// The variants add a space at either end, change one letter's case and drop the last letter.
// Trimming, case folding or cutting the password would let one of them through.
TEST(DecryptPassphraseWithLimits, PasswordIsUsedByteForByte) {
  const TestingOnlyPassphraseSetup setup = smallSetup();
  const auto container = testsupport::TestingOnlySealPassphrase(setup, bytesOf("secret"));
  for (std::string pw : {"correct horse 电池 staple ", " correct horse 电池 staple",
                         "Correct horse 电池 staple", "correct horse 电池 stapl"}) {
    SCOPED_TRACE(pw);
    Outcome o = decrypt(container, bytesOf(pw));
    EXPECT_TRUE(o.err.is(ErrAuthFailed));
    EXPECT_TRUE(o.sink.data.empty());
    EXPECT_EQ(o.observer.names(), kModeTwoWipes);
  }
}

TEST(DecryptPassphraseWithLimits, SinkErrorPassesUpAndKeysAreStillZeroed) {
  const TestingOnlyPassphraseSetup setup = smallSetup();
  const auto container =
      testsupport::TestingOnlySealPassphrase(setup, testsupport::TestingOnlyPattern(3000));
  // The sink fails on its second write, so only the first 1024 of 3000 bytes stay in it. Plaintext
  // already delivered is not taken back on a later error.
  Outcome o =
      decrypt(container, setup.password, DefaultLimits(), RecordingSink(2, Error::of(kSinkFull)));
  EXPECT_TRUE(o.err.is(kSinkFull));
  EXPECT_EQ(o.sink.data.size(), 1024u);
  EXPECT_EQ(o.observer.names(), kModeTwoWipes);
}

TEST(DecryptPassphraseWithLimits, LiftedLimitsAdmitWhatDefaultsRefuse) {
  TestingOnlyPassphraseSetup setup = smallSetup();
  // One byte more than 8 MiB. The size is refused for what the header declares, although the
  // plaintext is only 100 bytes.
  setup.chunkSize = 8388609;
  const auto plain = testsupport::TestingOnlyPattern(100);
  const auto container = testsupport::TestingOnlySealPassphrase(setup, plain);
  EXPECT_TRUE(decrypt(container, setup.password).err.is(ErrResourceLimit));
  Limits lifted = DefaultLimits();
  lifted.MaxChunkSize = 67108864;
  Outcome o = decrypt(container, setup.password, lifted);
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_EQ(o.sink.data, plain);
}

TEST(DecryptPassphraseWithLimits, ModeThreeZeroesFileKeyBeforeArgon2Output) {
  // A mode 3 header whose box opens with no password: every road out of the
  // unwrapping must still zero both keys, the file key first.
  TestingOnlyHeaderFields f;
  f.mode = 3;
  f.time = 1;
  f.memoryKiB = 64;
  f.threads = 1;
  f.hpkeBox.fill(0x5A);
  const auto header = TestingOnlyMarshalHeader(f);
  Outcome o = decrypt(header, bytesOf("pw"));
  EXPECT_FALSE(o.err.ok());
  EXPECT_TRUE(o.sink.data.empty());
  // The stream buffers must be absent from this list, unlike in the mode 2 runs.
  EXPECT_EQ(o.observer.names(),
            (std::vector<std::string>{std::string(kFileKeyName), std::string(kArgon2OutputName)}));
}

}  // namespace
}  // namespace zorerid
