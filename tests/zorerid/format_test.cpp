/*
 * Pins down which container headers parseHeader accepts, how much input it reads and the exact
 * error for each refusal. Both tables start from the valid values in fields(), change some and
 * marshal the result; badHeaders() also cuts some short, while good() fills the byte arrays with
 * recognizable values. Some refusal cases break two rules at once, so the expected message also
 * fixes the order of the checks. The remaining tests separate a source that ends too early, which
 * is an invalid container, from one that fails, whose own error must come through.
 */
#include "zorerid/format.h"

#include <gtest/gtest.h>

#include "support/engine_doubles.h"
#include "support/sealer.h"

namespace zorerid {
namespace {

using testsupport::ScriptedSource;
using testsupport::TestingOnlyHeaderFields;
using testsupport::TestingOnlyMarshalHeader;

const std::string kInvalid = "zorerid: not a valid PQC container: ";

// Valid for modes 1 to 3: four threads need at least 32 KiB and get 4096, so a case fails only for
// what it changes.
TestingOnlyHeaderFields fields(uint8_t mode) {
  TestingOnlyHeaderFields f;
  f.mode = mode;
  f.chunkSize = 65536;
  f.time = 3;
  f.memoryKiB = 4096;
  f.threads = 4;
  return f;
}

// n must not exceed the size, because resize would then pad with zeros instead of cutting.
std::vector<uint8_t> cut(std::vector<uint8_t> b, std::size_t n) {
  b.resize(n);
  return b;
}

struct BadHeader {
  const char* name;
  std::vector<uint8_t> input;
  const ErrorKind* kind;
  std::string message;
};

template <class Edit>
std::vector<uint8_t> with(uint8_t mode, Edit edit) {
  TestingOnlyHeaderFields f = fields(mode);
  edit(f);
  return TestingOnlyMarshalHeader(f);
}

// Checks run from magic to version, then cipher and flags, then mode. In mode 2, time is tested
// before threads and memory before chunk size. The lower memory limit is 8 KiB per thread: 32 for
// four threads, 2040 for 255. An entry with two bad fields expects the error of the earlier check,
// so reordering the checks in parseHeader fails here.
std::vector<BadHeader> badHeaders() {
  const auto m1 = TestingOnlyMarshalHeader(fields(1));
  const auto m2 = TestingOnlyMarshalHeader(fields(2));
  const auto m3 = TestingOnlyMarshalHeader(fields(3));
  // Cut to 19 bytes, its results show a difference between modes: mode 1 tests the chunk size as
  // soon as the fixed part is in, while mode 2 first reads the rest and reports truncation.
  auto chunk = [](uint8_t mode, uint32_t size) {
    return with(mode, [&](auto& f) { f.chunkSize = size; });
  };
  // Mode 2 unless given. The order is time, memory, threads, so argon(1, 31, 4) gives four threads
  // 31 KiB, one below their limit.
  auto argon = [](uint32_t t, uint32_t m, uint8_t p, uint8_t mode = 2) {
    return with(mode, [&](auto& f) {
      f.time = t;
      f.memoryKiB = m;
      f.threads = p;
    });
  };
  const ErrorKind* inv = &ErrInvalidContainer;
  return {
      {"BadMagicDigit", with(2, [](auto& f) { f.magic[3] = '2'; }), inv, kInvalid + "bad magic"},
      {"BadMagicLowerCase",
       with(2,
            [](auto& f) {
              f.magic = {'p', 'q', 'c', '1'};
            }),
       inv, kInvalid + "bad magic"},
      {"VersionBeforeCipherAndFlags",
       with(2,
            [](auto& f) {
              f.version = 2;
              f.flags = 1;
            }),
       &ErrUnsupportedVersion, "zorerid: unsupported container version: 2"},
      {"VersionZero", with(2, [](auto& f) { f.version = 0; }), &ErrUnsupportedVersion,
       "zorerid: unsupported container version: 0"},
      {"FlagsOne", with(2, [](auto& f) { f.flags = 1; }), inv,
       kInvalid + "unknown cipher or flags"},
      {"CipherTwo", with(2, [](auto& f) { f.cipher = 2; }), inv,
       kInvalid + "unknown cipher or flags"},
      {"CipherBeforeMode",
       with(2,
            [](auto& f) {
              f.cipher = 0;
              f.mode = 9;
            }),
       inv, kInvalid + "unknown cipher or flags"},
      {"ModeZero", with(0, [](auto&) {}), inv, kInvalid + "unknown mode 0"},
      {"ModeFour", with(4, [](auto&) {}), inv, kInvalid + "unknown mode 4"},
      {"ModeTwoWith19Bytes", cut(m2, 19), inv, kInvalid + "truncated passphrase header"},
      {"ModeTwoWith43Bytes", cut(m2, 43), inv, kInvalid + "truncated passphrase header"},
      {"ModeThreeWith1219Bytes", cut(m3, 1219), inv, kInvalid + "truncated PQ passphrase header"},
      {"ModeThreeWith44Bytes", cut(m3, 44), inv, kInvalid + "truncated PQ passphrase header"},
      {"ModeOneWith1194Bytes", cut(m1, 1194), inv, kInvalid + "truncated KEM header"},
      {"ModeOneChunkTestedBeforeReadingOn", cut(chunk(1, 512), 19), inv,
       kInvalid + "chunk size 512 out of range [1024,67108864]"},
      {"ModeTwoReadsOnBeforeTesting", cut(chunk(2, 512), 19), inv,
       kInvalid + "truncated passphrase header"},
      {"Chunk1023", chunk(2, 1023), inv, kInvalid + "chunk size 1023 out of range [1024,67108864]"},
      {"Chunk67108865", chunk(2, 67108865), inv,
       kInvalid + "chunk size 67108865 out of range [1024,67108864]"},
      {"ModeOneChunk67108865", chunk(1, 67108865), inv,
       kInvalid + "chunk size 67108865 out of range [1024,67108864]"},
      {"ModeThreeChunkZero", chunk(3, 0), inv,
       kInvalid + "chunk size 0 out of range [1024,67108864]"},
      {"TimeZeroBeforeThreadsZero", argon(0, 4096, 0), inv,
       kInvalid + "argon2 time 0 out of range [1,32]"},
      {"Time33", argon(33, 4096, 1), inv, kInvalid + "argon2 time 33 out of range [1,32]"},
      {"ThreadsZero", argon(1, 4096, 0), inv, kInvalid + "argon2 threads must be >= 1"},
      {"MemoryBelowEightPerLane", argon(1, 31, 4), inv,
       kInvalid + "argon2 memory 31 KiB out of range [32,1048576]"},
      {"Memory1048577", argon(1, 1048577, 1), inv,
       kInvalid + "argon2 memory 1048577 KiB out of range [8,1048576]"},
      {"Lanes255Need2040KiB", argon(1, 2039, 255), inv,
       kInvalid + "argon2 memory 2039 KiB out of range [2040,1048576]"},
      {"MemoryBeforeChunk",
       with(2,
            [](auto& f) {
              // With the four threads from fields() the lower limit is 32, as the message shows;
              // the zero chunk size goes unreported.
              f.memoryKiB = 0;
              f.chunkSize = 0;
            }),
       inv, kInvalid + "argon2 memory 0 KiB out of range [32,1048576]"},
      {"ModeThreeParametersTested", argon(40, 4096, 1, 3), inv,
       kInvalid + "argon2 time 40 out of range [1,32]"},
  };
}

class ParseHeaderRefuses : public ::testing::TestWithParam<BadHeader> {};

TEST_P(ParseHeaderRefuses, WithTheListedError) {
  const BadHeader& c = GetParam();
  ScriptedSource src(c.input);
  Result<ParsedHeader> r = parseHeader(src);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(*c.kind)) << r.error().message();
  EXPECT_EQ(r.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseHeaderRefuses, ::testing::ValuesIn(badHeaders()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseHeader, ShortSourcesAreTooShort) {
  const auto m2 = TestingOnlyMarshalHeader(fields(2));
  // The first 19 bytes are common to all modes, and every shorter length, zero included, gives the
  // same message. The source hands out at most three bytes at a time, so parseHeader has to gather
  // them over several reads.
  for (std::size_t n = 0; n < 19; ++n) {
    ScriptedSource src(std::span<const uint8_t>(m2).first(n), 3);
    Result<ParsedHeader> r = parseHeader(src);
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_TRUE(r.error().is(ErrInvalidContainer));
    EXPECT_EQ(r.error().message(), kInvalid + "file too short") << n;
  }
}

struct GoodHeader {
  const char* name;
  TestingOnlyHeaderFields f;
};

GoodHeader good(const char* name, uint8_t mode, uint32_t t, uint32_t m, uint8_t p, uint32_t chunk) {
  TestingOnlyHeaderFields f = fields(mode);
  f.time = t;
  f.memoryKiB = m;
  f.threads = p;
  f.chunkSize = chunk;
  // Each array starts from its own base value, so bytes read from the wrong offset or into the
  // wrong field do not match.
  for (std::size_t i = 0; i < f.noncePrefix.size(); ++i) f.noncePrefix[i] = uint8_t(0x10 + i);
  for (std::size_t i = 0; i < f.salt.size(); ++i) f.salt[i] = uint8_t(0x20 + i);
  for (std::size_t i = 0; i < f.keyID.size(); ++i) f.keyID[i] = uint8_t(0x40 + i);
  for (std::size_t i = 0; i < f.hpkeBox.size(); ++i) f.hpkeBox[i] = uint8_t(i * 7 + 1);
  return {name, f};
}

class ParseHeaderAccepts : public ::testing::TestWithParam<GoodHeader> {};

TEST_P(ParseHeaderAccepts, ReadsExactlyTheHeaderAndEveryField) {
  const TestingOnlyHeaderFields& f = GetParam().f;
  const auto hdr = TestingOnlyMarshalHeader(f);
  std::vector<uint8_t> input = hdr;
  input.insert(input.end(), {0xAB, 0xCD});  // first payload bytes
  ScriptedSource src(input, 5);
  Result<ParsedHeader> r = parseHeader(src);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(src.consumed(), hdr.size()) << "the source is left at the first payload byte";
  EXPECT_EQ(r->raw, hdr);

  const header& h = r->fields;
  EXPECT_EQ(static_cast<uint8_t>(h.mode), f.mode);
  EXPECT_EQ(h.params.ChunkSize, f.chunkSize);
  EXPECT_EQ(h.noncePrefix, f.noncePrefix);
  // Modes 2 and 3 carry the Argon2 values and salt, modes 1 and 3 the keyID and hpkeBox. Fields
  // that a mode lacks must be zero even though f has values for them: the mode 1 case is built
  // with time 3 but expects Time 0.
  const bool passphrase = f.mode != 1;
  EXPECT_EQ(h.params.Time, passphrase ? f.time : 0);
  EXPECT_EQ(h.params.MemoryKiB, passphrase ? f.memoryKiB : 0);
  EXPECT_EQ(h.params.Threads, passphrase ? f.threads : 0);
  EXPECT_EQ(h.salt, passphrase ? f.salt : decltype(f.salt){});
  const bool box = f.mode != 2;
  EXPECT_EQ(h.keyID, box ? f.keyID : decltype(f.keyID){});
  EXPECT_EQ(h.hpkeBox, box ? f.hpkeBox : decltype(f.hpkeBox){});
}

// The edge cases sit on the limits themselves: 32 KiB for four threads and 2040 for 255 are
// accepted, where 31 and 2039 are refused above.
INSTANTIATE_TEST_SUITE_P(Table, ParseHeaderAccepts,
                         ::testing::Values(good("ModeOne", 1, 3, 4096, 4, 65536),
                                           good("ModeTwo", 2, 3, 4096, 4, 65536),
                                           good("ModeThree", 3, 3, 4096, 4, 65536),
                                           good("SmallestChunk", 2, 1, 8, 1, 1024),
                                           good("LargestChunk", 2, 1, 8, 1, 67108864),
                                           good("Time32", 2, 32, 8, 1, 1024),
                                           good("EightKiBPerLane", 2, 1, 32, 4, 1024),
                                           good("Lanes255", 3, 1, 2040, 255, 1024),
                                           good("OneGiB", 2, 1, 1048576, 1, 1024)),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseHeader, SourceFailuresPassUpUnchanged) {
  static constexpr ErrorKind kBroken{"test source: broken"};
  const auto m3 = TestingOnlyMarshalHeader(fields(3));
  // Offsets at the start, inside the fixed part, right after it, and in the later mode 3 fields.
  // Unlike an early end, a failing source must not be reported as a short file or a truncated
  // header.
  for (std::size_t at : {std::size_t{0}, std::size_t{10}, std::size_t{19}, std::size_t{600}}) {
    ScriptedSource src(m3);
    src.failAfter(at, Error::of(kBroken));
    Result<ParsedHeader> r = parseHeader(src);
    ASSERT_FALSE(r.has_value()) << at;
    EXPECT_TRUE(r.error().is(kBroken)) << at;
  }
}

}  // namespace
}  // namespace zorerid
