/*
 * Checks the UTF-8 helpers: the white space test for single code points, trimming at both ends,
 * and decoding one rune from the front or the back of a byte span. Most inputs are tables of raw
 * byte strings, because the hard cases are malformed sequences. The shared rule is that bytes
 * which do not form a valid rune are never treated as space and are never dropped.
 */
#include "zorerid/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zorerid {
namespace {

// The span does not own its bytes. A string literal passed here makes a temporary string, so the
// result must be used within the same full expression.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(IsUnicodeWhiteSpace, FollowsTheWhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(isUnicodeWhiteSpace(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // Zero-width space, BOM, Mongolian vowel separator and near neighbours are not.
  for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x180E, 0x1FFF, 0x200B, 0x2027,
                     0x202A, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD}) {
    // 0xFFFD matters because decodeRune returns it for malformed input: if it counted as space,
    // trimming would eat broken bytes.
    EXPECT_FALSE(isUnicodeWhiteSpace(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

struct TrimCase {
  const char* name;
  std::string in;
  std::string out;
};

class TrimUnicodeWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

// The byte span and string_view overloads must agree on each case.
TEST_P(TrimUnicodeWhiteSpace, TrimsBothEnds) {
  const TrimCase& c = GetParam();
  const auto t = trimUnicodeWhiteSpace(bytes(c.in));
  EXPECT_EQ(std::string(t.begin(), t.end()), c.out);
  EXPECT_EQ(std::string(trimUnicodeWhiteSpace(std::string_view(c.in))), c.out);
}

// The overlong pair C0 A0 would give 0x20 if its bits were simply joined, so it must be rejected
// and kept. In the truncated case the leading space goes, but E3 80 is only the start of U+3000
// and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimUnicodeWhiteSpace,
    ::testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"OnlyAsciiSpace", " \t\r\n\v\f", ""},
                      TrimCase{"OnlyUnicodeSpace", "\xC2\x85\xC2\xA0\xE3\x80\x80\xE2\x80\x8A", ""},
                      TrimCase{"Inner space kept", " \xE3\x80\x80 a \xC2\xA0 b\xE2\x80\xA8\n",
                               "a \xC2\xA0 b"},
                      TrimCase{"LoneLatin1NextLineIsNotSpace", "\x85x\x85", "\x85x\x85"},
                      TrimCase{"ZeroWidthSpaceIsNotSpace", "\xE2\x80\x8Bx\xE2\x80\x8B",
                               "\xE2\x80\x8Bx\xE2\x80\x8B"},
                      TrimCase{"ByteOrderMarkIsNotSpace", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
                      TrimCase{"OverlongSpaceIsNotSpace", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
                      TrimCase{"TruncatedRuneStopsTrimming", " x\xE3\x80", "x\xE3\x80"},
                      TrimCase{"ContinuationBytesAloneAreNotSpace", "x\x80\x80 ", "x\x80\x80"}),
    [](const auto& info) {
      // GoogleTest allows no spaces in parameterized test names, and one case name has them.
      std::string n = info.param.name;
      std::erase(n, ' ');
      return n;
    });

// A malformed start yields U+FFFD with length 1, so a caller can step over one byte and go on.
// Empty input yields length 0.
struct RuneCase {
  const char* name;
  std::string in;
  char32_t cp;
  std::size_t len;
  bool valid;
};

class DecodeRune : public ::testing::TestWithParam<RuneCase> {};

TEST_P(DecodeRune, DecodesOrRejects) {
  const RuneCase& c = GetParam();
  const Rune r = decodeRune(bytes(c.in));
  EXPECT_EQ(r.cp, c.cp);
  EXPECT_EQ(r.len, c.len);
  EXPECT_EQ(r.valid, c.valid);
}

// The overlong rows encode the largest value that fits a shorter form: C1 BF is 0x7F, E0 9F BF is
// 0x7FF and F0 8F BF BF is 0xFFFF. ED A0 80 is the first surrogate, 0xD800, and F4 90 80 80 is
// 0x110000, one past the maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRune,
    ::testing::Values(RuneCase{"Ascii", "A", 'A', 1, true},
                      RuneCase{"TwoBytes", "\xC2\xA0", 0xA0, 2, true},
                      RuneCase{"ThreeBytes", "\xE4\xB8\xAD", 0x4E2D, 3, true},
                      RuneCase{"FourBytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
                      RuneCase{"Largest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
                      RuneCase{"OverlongTwo", "\xC1\xBF", 0xFFFD, 1, false},
                      RuneCase{"OverlongThree", "\xE0\x9F\xBF", 0xFFFD, 1, false},
                      RuneCase{"OverlongFour", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
                      RuneCase{"Surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
                      RuneCase{"AboveMax", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
                      RuneCase{"Truncated", "\xE4\xB8", 0xFFFD, 1, false},
                      RuneCase{"BadContinuation", "\xE4\x41\xAD", 0xFFFD, 1, false},
                      RuneCase{"LoneContinuation", "\x80", 0xFFFD, 1, false},
                      RuneCase{"Empty", "", 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeLastRune, FindsTheLastWholeRune) {
  EXPECT_EQ(decodeLastRune(bytes("a\xE4\xB8\xAD")).cp, 0x4E2Du);
  EXPECT_EQ(decodeLastRune(bytes("a\xE4\xB8\xAD")).len, 3u);
  EXPECT_EQ(decodeLastRune(bytes("\xF0\x9F\x98\x80")).len, 4u);
  EXPECT_FALSE(decodeLastRune(bytes("\xB8\xAD")).valid);
  // A valid rune followed by a stray continuation byte. The rune does not reach the end of the
  // input, so the answer is one invalid byte and not the three-byte rune before it.
  EXPECT_FALSE(decodeLastRune(bytes("\xE4\xB8\xAD\xAD")).valid);
  EXPECT_EQ(decodeLastRune(bytes("\xE4\xB8\xAD\xAD")).len, 1u);
  EXPECT_EQ(decodeLastRune(bytes("xy")).cp, U'y');
}

}  // namespace
}  // namespace zorerid
