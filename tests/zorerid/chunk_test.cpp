/*
 * Checks that decryptPayload hands on only authenticated plaintext, with one sink write per sealed
 * chunk, and wipes its two buffers on success and on failure. Stream holds the key, nonce prefix
 * and header and seals test chunks with them; the payload tests then go through run, which calls
 * decryptPayload on a scripted source and a sink and checks the buffers. With 1024-byte chunks and
 * 16-byte tags a full sealed chunk takes 1040 bytes, and the offsets and counts below build on
 * that. The last tests drive chunkReader and setNonce directly, since the end of the stream and
 * the chunk order rest on them.
 */
#include "zorerid/chunk.h"

#include <gtest/gtest.h>

#include "support/engine_doubles.h"
#include "support/sealer.h"

namespace zorerid {
namespace {

using testsupport::FinalChunkLayout;
using testsupport::RecordingObserver;
using testsupport::RecordingSink;
using testsupport::ScriptedSource;

constexpr uint32_t kChunk = 1024;
constexpr ErrorKind kSinkFull{"test sink: full"};
constexpr ErrorKind kSourceBroken{"test source: broken"};

// A fixed key and mode 2 header: the stream does not care where the key came from.
struct Stream {
  std::array<uint8_t, 32> key{};
  std::vector<uint8_t> header;
  // Goes into the header and, through chunk(), straight into the nonce; chunks() gets the header
  // alone, so both must carry the same seven bytes.
  std::array<uint8_t, 7> prefix{1, 2, 3, 4, 5, 6, 7};

  Stream() {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    testsupport::TestingOnlyHeaderFields f;
    f.chunkSize = kChunk;
    f.noncePrefix = prefix;
    header = testsupport::TestingOnlyMarshalHeader(f);
  }

  std::vector<std::vector<uint8_t>> chunks(std::size_t n, FinalChunkLayout layout) const {
    return testsupport::TestingOnlySealChunks(key, header, testsupport::TestingOnlyPattern(n),
                                              layout);
  }
  // Index and last flag are free, so a test can seal a chunk that is valid by itself but wrong for
  // its place in the stream.
  std::vector<uint8_t> chunk(uint32_t index, bool last, std::size_t n) const {
    return testsupport::TestingOnlySealChunk(key, prefix, index, last, header,
                                             testsupport::TestingOnlyPattern(n));
  }
};

// Runs decryptPayload and checks that both buffers were zeroed at the end.
Error run(const Stream& s, ByteSource& src, ByteSink& sink) {
  RecordingObserver obs;
  Error e = decryptPayload(sink, src, s.key, kChunk, s.prefix, s.header, &obs);
  EXPECT_EQ(obs.names(), (std::vector<std::string>{std::string(kPlaintextBufferName),
                                                   std::string(kCiphertextBufferName)}));
  EXPECT_EQ(obs.events.size(), 2u);
  // Guards the indexing below, because EXPECT_EQ lets the function go on after a mismatch.
  if (obs.events.size() == 2) {
    EXPECT_EQ(obs.events[0].size, kChunk);
    EXPECT_EQ(obs.events[1].size, kChunk + 16);
  }
  EXPECT_TRUE(obs.allZero()) << "a stream buffer was not zeroed";
  return e;
}

std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& chunks) {
  return testsupport::TestingOnlyJoin({}, chunks);
}

struct LayoutCase {
  const char* name;
  std::size_t plaintextLen;
  FinalChunkLayout layout;
  // Sizes of the sink writes in order; 0 stands for a call with no bytes, as a bare final chunk
  // causes.
  std::vector<std::size_t> writes;
};

class PayloadLayouts : public ::testing::TestWithParam<std::tuple<LayoutCase, std::size_t>> {};

TEST_P(PayloadLayouts, DecryptsWithOneWritePerChunk) {
  const auto& [c, step] = GetParam();
  Stream s;
  const std::vector<uint8_t> payload = join(s.chunks(c.plaintextLen, c.layout));
  ScriptedSource src(payload, step);
  RecordingSink sink;
  Error e = run(s, src, sink);
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(sink.writes, c.writes);
  EXPECT_EQ(sink.data, testsupport::TestingOnlyPattern(c.plaintextLen));
  EXPECT_EQ(src.consumed(), payload.size());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PayloadLayouts,
    ::testing::Combine(
        ::testing::Values(
            LayoutCase{"Empty", 0, FinalChunkLayout::FlagLast, {0}},
            LayoutCase{"OneByte", 1, FinalChunkLayout::FlagLast, {1}},
            LayoutCase{"OneFullFlagLast", 1024, FinalChunkLayout::FlagLast, {1024}},
            LayoutCase{"OneFullBareFinal", 1024, FinalChunkLayout::BareFinal, {1024, 0}},
            LayoutCase{"TwoFullFlagLast", 2048, FinalChunkLayout::FlagLast, {1024, 1024}},
            LayoutCase{"TwoFullBareFinal", 2048, FinalChunkLayout::BareFinal, {1024, 1024, 0}},
            LayoutCase{"PartialLast", 3000, FinalChunkLayout::FlagLast, {1024, 1024, 952}},
            LayoutCase{"OneOverFull", 1025, FinalChunkLayout::FlagLast, {1024, 1}}),
        // Whole reads, byte-by-byte reads, and reads that straddle chunk edges.
        ::testing::Values(SIZE_MAX, 1, 7)),
    [](const auto& info) {
      const std::size_t step = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) + "_Step" +
             (step == SIZE_MAX ? std::string("All") : std::to_string(step));
    });

struct TamperCase {
  const char* name;
  std::vector<uint8_t> payload;
  std::size_t delivered;  // plaintext bytes authenticated before the failure
};

// A chunk authenticates only with the key, nonce prefix, index, last flag and header it was sealed
// with. When decrypting, the index comes from the chunk's position and the flag from whether more
// bytes follow. Cutting, moving or repeating chunks therefore changes the nonce of the first
// misplaced one, while the chunks before it still verify and count towards delivered.
std::vector<TamperCase> tamperCases() {
  Stream s;
  std::vector<TamperCase> out;
  auto two = s.chunks(2048, FinalChunkLayout::FlagLast);
  auto three = s.chunks(3000, FinalChunkLayout::FlagLast);
  auto bare = s.chunks(2048, FinalChunkLayout::BareFinal);

  out.push_back({"NoPayloadFailsAuth", {}, 0});
  // These 16 bytes are a valid tag over no data, but the stream ends after them, so the chunk is
  // opened with the last flag set and its nonce differs.
  out.push_back({"EmptyChunkWithFlagZeroFailsAuth", s.chunk(0, false, 0), 0});
  out.push_back({"FinalPieceOf15BytesFailsAuth", std::vector<uint8_t>(15, 0xEE), 0});
  {
    auto p = join(two);
    p.resize(p.size() - 16);
    out.push_back({"LastSixteenBytesRemovedFailsAuth", p, 1024});
  }
  {
    auto p = join(two);
    p.push_back(0);
    // The extra byte is read as look-ahead after the second full chunk, which is then opened as
    // not last although it was sealed as last.
    out.push_back({"AppendedByteFailsAuth", p, 1024});
  }
  {
    auto p = join(bare);
    p.push_back(0);
    out.push_back({"ByteAfterBareFinalChunkFailsAuth", p, 2048});
  }
  out.push_back({"CutAtChunkBoundaryFailsAuth", join({three[0], three[1]}), 1024});
  out.push_back({"BareFinalChunkRemovedFailsAuth", join({bare[0], bare[1]}), 1024});
  {
    auto p = join(three);
    p.resize(1040 + 500);
    out.push_back({"CutInsideChunkFailsAuth", p, 1024});
  }
  out.push_back({"SwappedChunksFailAuth", join({three[1], three[0], three[2]}), 0});
  out.push_back({"RepeatedChunkFailsAuth", join({three[0], three[0], three[1], three[2]}), 1024});
  // three[2] is still the last chunk, but it was sealed at index 2 and is now opened at index 1.
  out.push_back({"DroppedMiddleChunkFailsAuth", join({three[0], three[2]}), 1024});
  {
    // One full chunk sealed as non-final, then a single byte: the look-ahead
    // byte becomes a 1-byte final piece.
    auto p = s.chunk(0, false, 1024);
    p.push_back(0x42);
    out.push_back({"LookAheadByteThenEndFailsAuth", p, 1024});
  }
  {
    auto p = join(three);
    p[1040 + 100] ^= 0x01;
    out.push_back({"FlippedCiphertextBitFailsAuth", p, 1024});
  }
  {
    auto p = join(three);
    p[p.size() - 1] ^= 0x80;
    out.push_back({"FlippedTagBitFailsAuth", p, 2048});
  }
  {
    Stream other;
    other.key[0] ^= 1;
    out.push_back({"WrongKeyFailsAuth", join(other.chunks(100, FinalChunkLayout::FlagLast)), 0});
  }
  {
    Stream other;
    // Changed only in the sealing copy; run passes the unchanged header as additional data, so
    // even the first chunk fails.
    other.header[30] ^= 1;
    out.push_back(
        {"OtherHeaderAsAadFailsAuth", join(other.chunks(100, FinalChunkLayout::FlagLast)), 0});
  }
  {
    std::array<uint8_t, 7> otherPrefix = s.prefix;
    otherPrefix[6] ^= 1;
    out.push_back({"OtherNoncePrefixFailsAuth",
                   testsupport::TestingOnlySealChunk(s.key, otherPrefix, 0, true, s.header,
                                                     testsupport::TestingOnlyPattern(10)),
                   0});
  }
  return out;
}

class PayloadTamper : public ::testing::TestWithParam<TamperCase> {};

TEST_P(PayloadTamper, ReturnsBareAuthFailedAfterOnlyAuthenticatedChunks) {
  Stream s;
  ScriptedSource src(GetParam().payload);
  RecordingSink sink;
  Error e = run(s, src, sink);
  EXPECT_TRUE(e.is(ErrAuthFailed));
  EXPECT_EQ(e.message(), ErrAuthFailed.text);
  // Relies on a shorter test pattern being the beginning of a longer one, so one 3000-byte pattern
  // serves every case.
  std::vector<uint8_t> expected = testsupport::TestingOnlyPattern(3000);
  expected.resize(GetParam().delivered);
  EXPECT_EQ(sink.data, expected);
}

INSTANTIATE_TEST_SUITE_P(Tamper, PayloadTamper, ::testing::ValuesIn(tamperCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecryptPayload, SinkFailingOnSecondWriteStopsTheStreamWithItsError) {
  Stream s;
  const auto payload = join(s.chunks(3000, FinalChunkLayout::FlagLast));
  ScriptedSource src(payload);
  RecordingSink sink(2, Error::wrap(kSinkFull, "second chunk"));
  Error e = run(s, src, sink);
  EXPECT_TRUE(e.is(kSinkFull));
  EXPECT_EQ(e.message(), "test sink: full: second chunk");
  EXPECT_EQ(sink.writes, (std::vector<std::size_t>{1024}));
  EXPECT_EQ(sink.calls, 2);
  // Two chunks and the look-ahead byte make 2081 of the 3048 payload bytes.
  EXPECT_LT(src.consumed(), payload.size()) << "the third chunk must not be read";
}

TEST(DecryptPayload, SourceErrorsPassUpUnchanged) {
  Stream s;
  const auto payload = join(s.chunks(3000, FinalChunkLayout::FlagLast));
  // During the first fill, exactly at the look-ahead byte, and inside the last chunk.
  for (std::size_t at : {std::size_t{0}, std::size_t{500}, std::size_t{1040}, std::size_t{2100}}) {
    SCOPED_TRACE(at);
    ScriptedSource src(payload);
    src.failAfter(at, Error::of(kSourceBroken));
    RecordingSink sink;
    Error e = run(s, src, sink);
    EXPECT_TRUE(e.is(kSourceBroken));
    // A chunk is handed on only after its look-ahead byte has been read, so the first needs 1041
    // source bytes and the second 2081. A failure at 1040 therefore delivers nothing, and one at
    // 2100 delivers 2048 bytes.
    EXPECT_EQ(sink.data.size(), at >= 2081 ? 2048u : at >= 1041 ? 1024u : 0u);
  }
}

TEST(ChunkReader, HoldsOneLookAheadByteBetweenFullChunks) {
  std::vector<uint8_t> data(40);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ScriptedSource src(data);
  chunkReader r(src);
  std::vector<uint8_t> buf(16);

  ChunkReadResult a = r.read(buf);
  EXPECT_EQ(a.n, 16u);
  EXPECT_FALSE(a.last);
  // Sixteen bytes for the caller and one held back to learn whether more follows.
  EXPECT_EQ(src.consumed(), 17u);
  ChunkReadResult b = r.read(buf);
  EXPECT_EQ(b.n, 16u);
  EXPECT_FALSE(b.last);
  EXPECT_EQ(buf.front(), 16) << "the look-ahead byte starts the next chunk";
  ChunkReadResult c = r.read(buf);
  EXPECT_EQ(c.n, 8u);
  EXPECT_TRUE(c.last);
  EXPECT_EQ(buf.front(), 32);
}

TEST(ChunkReader, FullChunkAtTheEndIsLast) {
  std::vector<uint8_t> data(16, 7);
  ScriptedSource src(data);
  chunkReader r(src);
  std::vector<uint8_t> buf(16);
  ChunkReadResult a = r.read(buf);
  EXPECT_EQ(a.n, 16u);
  // The look-ahead finds the end of the data, which marks this full chunk as last and is not an
  // error.
  EXPECT_TRUE(a.last);
  EXPECT_TRUE(a.err.ok());
}

TEST(SetNonce, WritesIndexBigEndianAndFlag) {
  std::array<uint8_t, 12> nonce{1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0};
  setNonce(nonce, 0x01020304u, true);
  EXPECT_EQ(nonce, (std::array<uint8_t, 12>{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 1}));
  // Reuses the same nonce, so the old index and the set flag must both be overwritten while the
  // prefix stays.
  setNonce(nonce, 0xFFFFFFFFu, false);
  EXPECT_EQ(nonce, (std::array<uint8_t, 12>{1, 2, 3, 4, 5, 6, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
}

}  // namespace
}  // namespace zorerid
