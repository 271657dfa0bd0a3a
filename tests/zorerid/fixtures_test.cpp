// Every case of the shared fixture manifest (containers made by an
// independent encryptor) through DecodeCiphertext and DecryptPassphraseWithLimits.
#include <gtest/gtest.h>

#include "support/digest.h"
#include "support/engine_doubles.h"
#include "support/fixture_manifest.h"
#include "support/test_data.h"
#include "zorerid/armor.h"
#include "zorerid/base64.h"
#include "zorerid/format.h"
#include "zorerid/stream.h"
#include "zorerid/text.h"

namespace zorerid {
namespace {

using testsupport::fixtureCaseIds;
using testsupport::fixtureManifest;
using testsupport::Json;

// Returns true at the first sequence decodeRune calls invalid or at a NUL, and otherwise moves on
// by the rune's length. Empty input never enters the loop and counts as text.
bool isBinary(std::span<const uint8_t> b) {
  while (!b.empty()) {
    const Rune r = decodeRune(b);
    if (!r.valid || r.cp == 0) return true;
    b = b.subspan(r.len);
  }
  return false;
}

// The display form the vault shows: the text itself, or a headed Base64 preview.
std::vector<uint8_t> displayForm(const std::vector<uint8_t>& plain) {
  if (!isBinary(plain)) return plain;
  std::string head = "[二进制原数据 " + std::to_string(plain.size()) + " 字节 — Base64 内存预览]\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  // Sized to the exact Base64 length first, so that the encoder writes straight into the tail
  // behind the head. head.size() counts bytes, not characters, as does the display_len check
  // later.
  out.resize(head.size() + base64EncodedLen(plain.size()));
  base64Encode(plain, std::span<uint8_t>(out).subspan(head.size()));
  return out;
}

// The casts narrow the manifest's 64-bit numbers; MaxThreads keeps only its low eight bits, so it
// must stay within 255.
Limits manifestLimits() {
  const Json& l = fixtureManifest()["limits"];
  return Limits{.MaxMemoryKiB = static_cast<uint32_t>(l["MaxMemoryKiB"].u64()),
                .MaxTime = static_cast<uint32_t>(l["MaxTime"].u64()),
                .MaxThreads = static_cast<uint8_t>(l["MaxThreads"].u64()),
                .MaxChunkSize = static_cast<uint32_t>(l["MaxChunkSize"].u64()),
                .MaxWorkKiB = l["MaxWorkKiB"].u64()};
}

// Compares the ids in order, so a case that is missing, extra, repeated or moved on either side
// fails.
TEST(Fixtures, ManifestListsExactlyTheCasesTestedHere) {
  std::vector<std::string> ids;
  for (const Json& c : fixtureManifest()["cases"].items()) ids.push_back(c["id"].str());
  EXPECT_EQ(ids, fixtureCaseIds());
}

TEST(Fixtures, ManifestLimitsAreTheDefaultLimits) {
  const Limits m = manifestLimits(), d = DefaultLimits();
  EXPECT_EQ(m.MaxMemoryKiB, d.MaxMemoryKiB);
  EXPECT_EQ(m.MaxTime, d.MaxTime);
  EXPECT_EQ(m.MaxThreads, d.MaxThreads);
  EXPECT_EQ(m.MaxChunkSize, d.MaxChunkSize);
  EXPECT_EQ(m.MaxWorkKiB, d.MaxWorkKiB);
}

class Fixture : public ::testing::TestWithParam<std::string> {};

// Takes one container through decoding, header parsing and passphrase decryption, then compares
// the outcome with the manifest. Decoding and parsing must succeed even for cases that expect an
// error: the failure has to come from DecryptPassphraseWithLimits.
TEST_P(Fixture, GivesTheListedResult) {
  const Json* found = testsupport::fixtureCase(GetParam());
  ASSERT_NE(found, nullptr);
  const Json& c = *found;
  const Json& container = c["container"];
  const Json& expected = c["expected"];
  SCOPED_TRACE(c["file"].str() + ": " + c["description"].str());

  const auto input = testsupport::readTestFile("fixtures/" + c["file"].str());
  // Length and digest are checked first, so a damaged fixture file stops here and is not taken for
  // a decryption failure.
  ASSERT_EQ(input.size(), c["input_len"].u64());
  ASSERT_EQ(testsupport::sha256Hex(input), c["input_sha256"].str());

  testsupport::RecordingObserver decodeWipes;
  Result<SecretBytes> decoded = DecodeCiphertext(input, &decodeWipes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_TRUE(decodeWipes.allZero());
  const std::span<const uint8_t> raw = decoded->span();
  if (c["form"].str() == "raw") {
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), input.begin(), input.end()));
  }
  // A tampered file may differ in length from the container its entry describes.
  if (!c.has("tamper")) {
    EXPECT_EQ(raw.size(), container["container_len"].u64());
  }

  // The decoded header is the one the encryptor says it wrote.
  MemorySource headerSrc(raw);
  Result<ParsedHeader> parsed = parseHeader(headerSrc);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(static_cast<uint64_t>(parsed->fields.mode), container["mode"].u64());
  EXPECT_EQ(parsed->raw.size(), container["header_len"].u64());
  EXPECT_EQ(parsed->fields.params.ChunkSize, container["chunk_size"].u64());
  // A KEM header has no Argon2 settings to compare.
  if (parsed->fields.mode != ModeKEM) {
    EXPECT_EQ(parsed->fields.params.Time, container["time"].u64());
    EXPECT_EQ(parsed->fields.params.MemoryKiB, container["memory_kib"].u64());
    EXPECT_EQ(parsed->fields.params.Threads, container["threads"].u64());
  }

  const auto password = testsupport::fromHex(c["password_hex"].str());
  EXPECT_EQ(password, testsupport::bytesOf(c["password"].str()));
  // A new source starts at the first byte again, as parsing has already used up the header in
  // headerSrc.
  MemorySource src(raw);
  testsupport::RecordingSink sink;
  testsupport::RecordingObserver keyWipes;
  Error err = DecryptPassphraseWithLimits(sink, src, password, manifestLimits(), &keyWipes);
  // Checked ahead of the result, so key buffers must be zeroed for failing cases as well.
  EXPECT_TRUE(keyWipes.allZero());

  if (expected["ok"].boolean()) {
    ASSERT_TRUE(err.ok()) << err.message();
    const std::vector<uint8_t>& plain = sink.data;
    EXPECT_EQ(plain.size(), expected["plaintext_len"].u64());
    EXPECT_EQ(testsupport::sha256Hex(plain), expected["plaintext_sha256"].str());
    EXPECT_EQ(isBinary(plain), expected["is_binary"].boolean());
    const auto display = displayForm(plain);
    EXPECT_EQ(display.size(), expected["display_len"].u64());
    EXPECT_EQ(testsupport::sha256Hex(display), expected["display_sha256"].str());
    // The recorded text may be just the beginning of the plaintext; the length test comes first
    // because the three-iterator std::equal would read past a shorter plain.
    if (expected.has("plaintext_utf8")) {
      const auto text = testsupport::bytesOf(expected["plaintext_utf8"].str());
      EXPECT_TRUE(plain.size() >= text.size() &&
                  std::equal(text.begin(), text.end(), plain.begin()))
          << "plaintext does not begin with the recorded text";
    }
  } else {
    ASSERT_FALSE(err.ok());
    const ErrorKind* kind = testsupport::engineErrorKind(expected["error_kind"].str());
    ASSERT_NE(kind, nullptr) << expected["error_kind"].str();
    EXPECT_TRUE(err.is(*kind)) << err.message();
    EXPECT_EQ(err.message(), expected["message"].str());
  }
}

// The ids double as test names, so each must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Manifest, Fixture, ::testing::ValuesIn(fixtureCaseIds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zorerid
