/*
 * Checks the base64 encoder against OpenSSL and the decoder against round trips, a table of strict
 * cases and each byte value in each place of a group. Two small wrappers size the buffers and turn
 * results into strings, so the tests compare plain values. The remaining tests cover the output
 * buffer: what a failed decode leaves in it and what happens when it is too small.
 */
#include "zorerid/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "support/sealer.h"

namespace zorerid {
namespace {

std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// An empty optional means refusal, which stays distinct from the empty string that empty input
// decodes to. The buffer has the maximum length for the variant, so the result is cut to the count
// returned.
std::optional<std::string> decode(std::string_view text, Base64Variant v) {
  std::vector<uint8_t> out(base64DecodedMaxLen(text.size(), v));
  auto n = base64Decode(bytes(text), v, out);
  if (!n) return std::nullopt;
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
}

std::string encode(std::span<const uint8_t> in) {
  std::string out(base64EncodedLen(in.size()), '\0');
  base64Encode(in, std::span<char>(out));
  return out;
}

TEST(Base64Encode, MatchesOpenSSLForEveryLengthAndSextet) {
  // Every 6-bit value appears in this pattern, in every position of a group.
  const auto data = testsupport::TestingOnlyPattern(300, 3);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    // EVP_EncodeBlock also writes a terminating NUL that its return value leaves out, hence the
    // extra byte and the resize. For n = 4 the buffer is 4 * 2 + 1 = 9 and the result 8
    // characters.
    std::string want(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()), data.data(),
                                    static_cast<int>(n));
    want.resize(static_cast<std::size_t>(len));
    ASSERT_EQ(encode(std::span(data).first(n)), want) << n;
  }
  std::vector<uint8_t> allSextets;
  for (uint32_t i = 0; i < 64; i += 4) {
    // Packs four consecutive 6-bit values into three bytes. For i = 0 the word is 0x001083, so
    // bytes 00 10 83 must encode as "ABCD"; the 16 groups together spell the whole alphabet.
    const uint32_t w = i << 18 | (i + 1) << 12 | (i + 2) << 6 | (i + 3);
    allSextets.insert(allSextets.end(), {static_cast<uint8_t>(w >> 16),
                                         static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
  }
  EXPECT_EQ(encode(allSextets), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64Encode, WritesIntoByteSpans) {
  std::vector<uint8_t> out(base64EncodedLen(2));
  base64Encode(bytes("fo"), out);
  EXPECT_EQ(std::string(out.begin(), out.end()), "Zm8=");
  EXPECT_EQ(base64EncodedLen(0), 0u);
  EXPECT_EQ(base64EncodedLen(3), 4u);
  EXPECT_EQ(base64EncodedLen(4), 8u);
}

// Lengths from 0 to 200 go through all three remainders modulo 3, so two, one and no padding
// characters occur. Where the length is a multiple of 3, padded and unpadded texts are the same.
TEST(Base64Decode, RoundTripsEveryVariant) {
  const auto data = testsupport::TestingOnlyPattern(200, 9);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    // A local named std is legal next to std::string, because a name before "::" is looked up
    // among namespaces, types and templates only.
    const std::string std = encode(std::span(data).first(n));
    std::string url = std;
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    auto unpadded = [](std::string s) {
      std::erase(s, '=');
      return s;
    };
    const std::string want(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(decode(std, kBase64Std), want) << n;
    EXPECT_EQ(decode(unpadded(std), kBase64RawStd), want) << n;
    EXPECT_EQ(decode(url, kBase64URL), want) << n;
    EXPECT_EQ(decode(unpadded(url), kBase64RawURL), want) << n;
  }
}

struct DecodeCase {
  const char* name;
  std::string text;
  Base64Variant variant;
  std::optional<std::string> out;
};

class Base64Strictness : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Strictness, AcceptsOrRejects) {
  // Compares optionals, so a refusal and an empty result do not pass for each other.
  EXPECT_EQ(decode(GetParam().text, GetParam().variant), GetParam().out);
}

// Strict about length, padding and alphabet, but lenient about leftover bits. In "Zh==" the values
// 25 and 33 give 0x66 and the spare bits 0001, which are dropped, so it decodes to "f" just as
// "Zg==" does. "Zm9vY" fails because its fifth character carries 6 bits, too few for a byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Strictness,
    ::testing::Values(
        DecodeCase{"PaddedNeedsWholeGroups", "Zg=", kBase64Std, std::nullopt},
        DecodeCase{"PaddedWithoutPaddingFails", "Zg", kBase64Std, std::nullopt},
        DecodeCase{"PaddedOneByte", "Zg==", kBase64Std, "f"},
        DecodeCase{"PaddedTwoBytes", "Zm8=", kBase64Std, "fo"},
        DecodeCase{"ThreePadsFail", "Z===", kBase64Std, std::nullopt},
        DecodeCase{"OnlyPadsFail", "====", kBase64Std, std::nullopt},
        DecodeCase{"PadInsideFails", "Zg==Zm8=", kBase64Std, std::nullopt},
        DecodeCase{"PadBeforeDataFails", "Zg=a", kBase64Std, std::nullopt},
        DecodeCase{"UnusedBitsMayBeSetPadded", "Zh==", kBase64Std, "f"},
        DecodeCase{"UnusedBitsMayBeSetTwoBytes", "Zm9=", kBase64Std, "fo"},
        DecodeCase{"UnpaddedOneByte", "Zg", kBase64RawStd, "f"},
        DecodeCase{"UnpaddedTwoBytes", "Zm8", kBase64RawStd, "fo"},
        DecodeCase{"UnpaddedUnusedBitsMayBeSet", "Zh", kBase64RawStd, "f"},
        DecodeCase{"UnpaddedSingleCharFails", "Zm9vY", kBase64RawStd, std::nullopt},
        DecodeCase{"UnpaddedRejectsPad", "Zg==", kBase64RawStd, std::nullopt},
        DecodeCase{"StdRejectsUrlChars", "-_-_", kBase64Std, std::nullopt},
        DecodeCase{"UrlRejectsStdChars", "+/+/", kBase64URL, std::nullopt},
        DecodeCase{"UrlAcceptsItsChars", "-_-_", kBase64URL, "\xfb\xff\xbf"},
        DecodeCase{"StdAcceptsItsChars", "+/+/", kBase64Std, "\xfb\xff\xbf"},
        DecodeCase{"WhiteSpaceIsNotAlphabet", "Zm9v\nYmFy", kBase64RawStd, std::nullopt},
        DecodeCase{"NonAsciiIsNotAlphabet", "Zm9\xC2\xA0", kBase64RawStd, std::nullopt},
        DecodeCase{"Empty", "", kBase64Std, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Decode, FailureZeroesWhatWasWritten) {
  // 16 characters decode to at most 12 bytes, so three bytes of the buffer lie beyond the output.
  // The nonzero fill makes it visible which bytes were cleared.
  std::vector<uint8_t> out(15, 0xAA);
  EXPECT_FALSE(base64Decode(bytes("Zm9vYmFyZm9v!!!!"), kBase64Std, out));
  // Every group is decoded, the bad one too; all twelve bytes are zero again, the rest untouched.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA}));
}

// The decoder computes each character's value with range masks: every one of
// the 256 bytes, in each place of a group, against the alphabet's own table.
TEST(Base64Decode, EveryByteInEveryPlace) {
  for (Base64Variant v : {kBase64Std, kBase64URL}) {
    const std::string alphabet =
        std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") +
        (v.alphabet == Base64Alphabet::Standard ? "+/" : "-_");
    for (int c = 0; c < 256; ++c) {
      // The index in the alphabet is the 6-bit value. '=' is not in the string, and neither is
      // byte 0, since find does not look at the terminator; both must be refused.
      const std::size_t value = alphabet.find(static_cast<char>(c));
      for (std::size_t place = 0; place < 4; ++place) {
        std::string text = "AAAAAAAA";  // "=" may end a text, never a first group
        text[place] = static_cast<char>(c);
        const auto got = decode(text, v);
        if (value == std::string::npos) {
          EXPECT_FALSE(got) << c << " at " << place;
          continue;
        }
        ASSERT_TRUE(got) << c << " at " << place;
        // Place 0 shifts by 18 and place 3 by 0. 'B', value 1, in place 1 gives 0x001000, so the
        // bytes are 00 10 00, followed by three zeros from the untouched second group.
        const uint32_t w = static_cast<uint32_t>(value) << (18 - 6 * place);
        EXPECT_EQ(*got, std::string({static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                                     static_cast<char>(w), 0, 0, 0}))
            << c << " at " << place;
      }
    }
  }
}

// Four characters without padding need three bytes; with room for two the call must fail rather
// than return a shortened result.
TEST(Base64Decode, RefusesTooSmallOutput) {
  std::vector<uint8_t> out(2);
  EXPECT_FALSE(base64Decode(bytes("Zm9v"), kBase64Std, out));
}

}  // namespace
}  // namespace zorerid
