/*
 * Runs ciphertext in raw, base64 and armoured form through DecodeCiphertext and checks the decoded
 * bytes or the exact error text. Small string helpers encode, wrap, relabel or damage one fixed
 * container to fill a case table, which a parameterized test walks. A recording observer handed to
 * the decoder shows which temporary buffers it reported and that they were zeroed.
 * decodeArmorBlock is also tested on its own, first on hand-written texts and then on random ones
 * against a slow reference parser.
 */
#include "zorerid/armor.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "support/engine_doubles.h"
#include "support/sealer.h"
#include "zorerid/base64.h"

namespace zorerid {
namespace {

using testsupport::RecordingObserver;

// DecodeCiphertext only needs "PQC1" and 19 bytes; 101 bytes leave one "=" of padding,
// and bytes 45-47 encode as "+/+/" so that the two alphabets differ.
std::vector<uint8_t> container() {
  // The header has to be 44 bytes long for the layout above to hold: 0x00 then lands at offset 44
  // and ends a base64 group, so FB FF BF fill a group of their own, characters 60 to 63. The 53
  // tail bytes bring the total to 101. Tests compare separate calls with each other, so the result
  // must be the same each time.
  auto c = testsupport::TestingOnlyMarshalHeader({});
  c.insert(c.end(), {0x00, 0xFB, 0xFF, 0xBF});
  const auto tail = testsupport::TestingOnlyPattern(53, 1);
  c.insert(c.end(), tail.begin(), tail.end());
  return c;
}

// Copies by length, so zero bytes such as the one at offset 44 of the container survive the
// comparison.
std::string str(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

std::string stdB64(std::span<const uint8_t> b) {
  std::string s(base64EncodedLen(b.size()), '\0');
  base64Encode(b, std::span<char>(s));
  return s;
}
std::string toURL(std::string s) {
  std::replace(s.begin(), s.end(), '+', '-');
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}
std::string noPad(std::string s) {
  std::erase(s, '=');
  return s;
}
// The last, shorter piece gets an eol too: 136 characters at width 64 give lines of 64, 64 and 8.
// An empty string gives no line at all.
std::string lines(const std::string& s, std::size_t width, const std::string& eol) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += width) out += s.substr(i, width) + eol;
  return out;
}
// With empty content the END line follows the BEGIN line directly.
std::string armour(const std::string& label, std::span<const uint8_t> content,
                   const std::string& eol = "\n") {
  return "-----BEGIN " + label + "-----" + eol + lines(stdB64(content), 64, eol) + "-----END " +
         label + "-----" + eol;
}
std::string insertAt(std::string s, std::size_t at, const std::string& what) {
  s.insert(at, what);
  return s;
}

// These globals are initialized in the order written, and the later ones read the earlier ones.
// kFirst18 is a view into kContainer's storage, so kContainer must stay above it and must not be
// changed.
const std::vector<uint8_t> kContainer = container();
const std::span<const uint8_t> kFirst18 = std::span<const uint8_t>(kContainer).first(18);
const std::string kStd = stdB64(kContainer);
// 100 bytes encode to 136 characters ending in "==", so cutting the text to 134 removes just the
// padding.
const std::string kNotPQC1 = stdB64(testsupport::TestingOnlyPattern(100, 2));
// 18 bytes encode to 24 characters with no padding. The content starts with PQC1 but is one byte
// short of the 19 that encoded input needs.
const std::string kShort = stdB64(kFirst18);
const std::string kEmpty = "zorerid: not a valid PQC container: empty ciphertext";
const std::string kUnrecognized =
    "zorerid: not a valid PQC container: unrecognized ciphertext encoding";
// Expected when the frame itself is refused: label, header lines, missing end, undecodable body or
// text after the block. The next constant is for a block that was decoded but whose content is not
// a container.
const std::string kBadArmour = "zorerid: not a valid PQC container: invalid armored message";
const std::string kNotPQC1Armour =
    "zorerid: not a valid PQC container: armored payload is not PQC1";

// Guards the case table against a change of container(). Without '+' or '/', toURL(kStd) would
// equal kStd and the URL cases would silently test the standard alphabet; without padding, noPad
// would change nothing either.
TEST(DecodeCiphertextSetup, ContainerEncodingUsesBothSpecialCharacters) {
  EXPECT_NE(kStd.find('+'), std::string::npos);
  EXPECT_NE(kStd.find('/'), std::string::npos);
  EXPECT_TRUE(kStd.ends_with("=") && !kStd.ends_with("=="));
}

// One row of the table; name becomes part of the test name, so it must be unique and made of
// letters, digits or underscores.
struct Case {
  const char* name;
  std::string input;
  std::string error;  // empty: decodes to container()
};

// Base64 rows separate two kinds of white space. Space, tab, CR and LF may stand anywhere in the
// text, while vertical tab, form feed and the Unicode spaces are accepted around it but refused
// inside. MixedAlphabetsFail turns the first 68 characters to the URL alphabet, which covers the
// "+/+/" at 60 to 63; it needs a '+' or '/' after that point, or the whole text would be valid URL
// base64.
std::vector<Case> cases() {
  // Raw input is recognized only at the very first byte: one space or line feed before PQC1 sends
  // it down the text path, where it is refused.
  const std::string raw = str(container());
  // A label must match exactly, case included, and the END label must repeat the BEGIN label; two
  // accepted labels do not mix within one block.
  const std::string kav(kArmorLabelKavrin), zor(kArmorLabelZorerid);
  // In ArmourHeaderLine, offset 31 is the start of the second line for a 14-character label: 11
  // for "-----BEGIN ", 14, 5 dashes and the line feed. In SpacesAndTabsAnywhere the offset 50
  // counts the three characters already inserted, so it is 47 in kStd. An undecodable or badly
  // ended block may precede a good one, yet text after the block taken must be blank, and text
  // before the first BEGIN line stops the input from being read as armour.
  return {
      {"Empty", "", kEmpty},
      {"OnlyWhiteSpace", " \t\r\n\v\f\xC2\x85\xC2\xA0\xE2\x80\x80\xE3\x80\x80", kEmpty},
      {"RawContainer", raw, ""},
      {"RawPrecededBySpace", " " + raw, kUnrecognized},
      {"RawPrecededByLineFeed", "\n" + raw, kUnrecognized},
      {"StdPadded", kStd, ""},
      {"StdIn64ColumnCRLFLinesWithBlankLines", "\r\n\r\n" + lines(kStd, 64, "\r\n") + "\r\n\r\n",
       ""},
      {"StdUnpadded", noPad(kStd), ""},
      {"URLPadded", toURL(kStd), ""},
      {"URLUnpaddedWrapped", lines(noPad(toURL(kStd)), 76, "\n"), ""},
      {"SpacesAndTabsAnywhere", insertAt(insertAt(kStd, 10, " \t "), 50, "\r\n  "), ""},
      {"TrimmedUnicodeSpaceAround", "\xE3\x80\x80\xC2\x85" + kStd + "\xC2\xA0\xE2\x80\xA9", ""},
      {"VerticalTabInsideFails", insertAt(kStd, 20, "\v"), kUnrecognized},
      {"FormFeedInsideFails", insertAt(kStd, 20, "\f"), kUnrecognized},
      {"NoBreakSpaceInsideFails", insertAt(kStd, 20, "\xC2\xA0"), kUnrecognized},
      {"MixedAlphabetsFail", toURL(kStd.substr(0, 68)) + kStd.substr(68), kUnrecognized},
      {"EighteenBytesBeginningPQC1", kShort, kUnrecognized},
      {"HundredBytesNotPQC1", kNotPQC1, kUnrecognized},
      {"ArmourKavrin", armour(kav, container()), ""},
      {"ArmourZorerid", armour(zor, container()), ""},
      {"ArmourCRLF", armour(kav, container(), "\r\n"), ""},
      {"ArmourOneLineBody", "-----BEGIN " + kav + "-----\n" + kStd + "\n-----END " + kav + "-----",
       ""},
      {"ArmourFollowedByBlankLines", armour(kav, container()) + "\n \n\t\n", ""},
      {"ArmourLowerCaseLabel", armour("kavrin message", container()), kBadArmour},
      {"ArmourLowerCaseZorerid", armour("zorerid message", container()), kBadArmour},
      {"ArmourOtherLabel", armour("PGP MESSAGE", container()), kBadArmour},
      {"ArmourHeaderLine", insertAt(armour(kav, container()), 31, "Version: 1\n\n"), kBadArmour},
      {"ArmourSecondLineAfter", armour(kav, container()) + "more text\n", kBadArmour},
      {"ArmourMismatchedEndLabel",
       "-----BEGIN " + kav + "-----\n" + kStd + "\n-----END " + zor + "-----\n", kBadArmour},
      {"ArmourWithoutEnd", "-----BEGIN " + kav + "-----\n" + kStd + "\n", kBadArmour},
      {"ArmourUnpaddedBody",
       "-----BEGIN " + kav + "-----\n" + noPad(kStd) + "\n-----END " + kav + "-----\n", kBadArmour},
      {"ArmourURLBody",
       "-----BEGIN " + kav + "-----\n" + toURL(kStd) + "\n-----END " + kav + "-----\n", kBadArmour},
      {"ArmourTextAfterBeginLine",
       "-----BEGIN " + kav + "-----x\n" + kStd + "\n-----END " + kav + "-----\n", kBadArmour},
      {"ArmourContentNotPQC1", armour(kav, testsupport::TestingOnlyPattern(100, 2)),
       kNotPQC1Armour},
      {"ArmourContentEighteenBytes", armour(kav, kFirst18), kNotPQC1Armour},
      {"ArmourEmptyBody", "-----BEGIN " + kav + "-----\n-----END " + kav + "-----\n",
       kNotPQC1Armour},
      {"FirstWellFormedBlockIsTaken",
       "-----BEGIN " + kav + "-----\n!!!!\n-----END " + kav + "-----\n" + armour(zor, container()),
       ""},
      // A mail client that wraps the end line leaves "-----END" and blanks.
      {"ArmourEndLineWrappedAfterEnd",
       "-----BEGIN " + kav + "-----\n" + kStd + "\n-----END \n" + kav + "-----\n", kBadArmour},
      {"ArmourEndLineOnlyBlanksTabsCR",
       "-----BEGIN " + kav + "-----\n" + kStd + "\n-----END \t \r\n", kBadArmour},
      {"ArmourEndLineCutAtEndOfText", "-----BEGIN " + kav + "-----\n" + kStd + "\n-----END ",
       kBadArmour},
      {"WrappedEndLineThenWellFormedBlock",
       "-----BEGIN " + kav + "-----\n" + kStd + "\n-----END \r\n" + armour(kav, container()), ""},
      {"NoSpaceAfterBeginGoesToBase64", "-----BEGINKAVRIN MESSAGE-----\n" + kStd, kUnrecognized},
      {"TextBeforeArmourGoesToBase64", "hello\n" + armour(kav, container()), kUnrecognized},
  };
}

class DecodeCiphertextCases : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCiphertextCases, DecodeOrRefuse) {
  const Case& c = GetParam();
  const std::vector<uint8_t> input(c.input.begin(), c.input.end());
  // A copy taken before the call, to show afterwards that the decoder did not wipe or compact the
  // caller's buffer in place.
  const std::vector<uint8_t> before = input;
  RecordingObserver obs;
  Result<SecretBytes> out = DecodeCiphertext(input, &obs);
  if (c.error.empty()) {
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(str(out->span()), str(container()));
    EXPECT_GE(out->capacity(), out->size());
    // The result must own its storage even for raw input, where handing back the input would give
    // equal bytes.
    EXPECT_NE(static_cast<const void*>(out->data()), static_cast<const void*>(input.data()));
  } else {
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().is(ErrInvalidContainer));
    EXPECT_EQ(out.error().message(), c.error);
  }
  EXPECT_EQ(input, before) << "the input must not be modified";
  EXPECT_TRUE(obs.allZero()) << "a scratch or rejected decode array was not zeroed";
}

INSTANTIATE_TEST_SUITE_P(Inputs, DecodeCiphertextCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Raw input is accepted on its four-byte prefix alone, unlike base64 or armoured content, where 18
// bytes beginning with PQC1 are refused.
TEST(DecodeCiphertext, ExactlyPQC1IsCopiedForTheHeaderReaderToRefuse) {
  const std::vector<uint8_t> in{'P', 'Q', 'C', '1'};
  Result<SecretBytes> out = DecodeCiphertext(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(str(out->span()), "PQC1");
}

// The observer's names are compared in order, so the sequence in which buffers are released is
// part of what is checked: rejected attempts first, the shared scratch last.
TEST(DecodeCiphertext, ScratchAndEveryRejectedVariantAreZeroed) {
  // Unpadded URL text: the three earlier variants are tried and rejected first.
  const std::string text = noPad(toURL(kStd));
  // 135 characters leave a remainder of 3 modulo 4, which no padded variant can accept.
  const std::vector<uint8_t> input(text.begin(), text.end());
  RecordingObserver obs;
  ASSERT_TRUE(DecodeCiphertext(input, &obs).has_value());
  EXPECT_EQ(obs.names(), (std::vector<std::string>{std::string(kRejectedDecodeName),
                                                   std::string(kBase64ScratchName)}))
      << "length rules out the padded variants; the unpadded standard one is rejected";
  EXPECT_TRUE(obs.allZero());

  // Text no variant accepts: the scratch and both unpadded attempts are zeroed.
  const std::string bad = kNotPQC1.substr(0, 134);
  RecordingObserver obs2;
  // 134 characters leave a remainder of 2, so again just the two unpadded variants are attempted,
  // giving two rejected buffers.
  ASSERT_FALSE(DecodeCiphertext(std::vector<uint8_t>(bad.begin(), bad.end()), &obs2).has_value());
  EXPECT_EQ(obs2.names(), (std::vector<std::string>{std::string(kRejectedDecodeName),
                                                    std::string(kRejectedDecodeName),
                                                    std::string(kBase64ScratchName)}));
  EXPECT_TRUE(obs2.allZero());
}

// The block here is well formed and decodes fully; the line after it causes the refusal. Both the
// collected base64 body and the decoded content therefore exist by then and must be wiped.
TEST(DecodeCiphertext, RejectedArmourContentIsZeroed) {
  const std::string text = armour(std::string(kArmorLabelKavrin), container()) + "trailing\n";
  RecordingObserver obs;
  ASSERT_FALSE(DecodeCiphertext(std::vector<uint8_t>(text.begin(), text.end()), &obs));
  EXPECT_EQ(obs.names(), (std::vector<std::string>{std::string(kArmorBodyName),
                                                   std::string(kArmorContentName)}));
  EXPECT_TRUE(obs.allZero());
}

// Header lines and unfamiliar labels are reported rather than refused at this level;
// DecodeCiphertext is what turns them down. Blanks and a CR after the END dashes are tolerated,
// and rest starts after that line's LF.
TEST(DecodeArmorBlock, ReportsLabelHeadersAndRest) {
  const std::string text =
      "-----BEGIN SOME LABEL-----\nName: value\n\nZm9v\n-----END SOME LABEL-----  \r\nrest";
  auto block =
      decodeArmorBlock(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->label, "SOME LABEL");
  EXPECT_TRUE(block->hasHeaders);
  EXPECT_EQ(str(block->content.span()), "foo");
  EXPECT_EQ(str(block->rest), "rest");
}

// The span points into the string, so the string must outlive it and also a decoded block, whose
// rest points there too.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A line with a colon right after a BEGIN line counts as a header even if it is a BEGIN line. So
// "-----BEGIN A:B-----" is a header of block A when END A follows, but "-----BEGIN B:C-----" wins
// when END B:C follows, since A then fails on its label. A BEGIN line without a colon becomes body
// text of the outer block, and its dashes make that body undecodable.
TEST(DecodeArmorBlock, BlocksOpenedInsideHeadersOrBodies) {
  struct BlockCase {
    const char* name;
    std::string text;
    const char* label;  // nullptr: no block
    const char* content;
    bool hasHeaders;
  };
  const std::vector<BlockCase> table = {
      {"BeginLineAmongHeadersOpensItsOwnBlock",
       "-----BEGIN A-----\nk: v\n-----BEGIN B:C-----\nZm9v\n-----END B:C-----\n", "B:C", "foo",
       false},
      {"EarlierBlockOfTheRunWinsWhenLabelsAgree",
       "-----BEGIN A-----\n-----BEGIN A:B-----\nZm9v\n-----END A-----\n", "A", "foo", true},
      {"BeginLineInBodyDoomsTheOuterBlock",
       "-----BEGIN A-----\nZm9v\n-----BEGIN B-----\nYmFy\n-----END B-----\n", "B", "bar", false},
      {"OuterEndLabelCannotCloseTheInnerBlock",
       "-----BEGIN A-----\nZm9v\n-----BEGIN B-----\nYmFy\n-----END A-----\n", nullptr, "", false},
      {"UndecodableBodyThenNextBlock",
       "-----BEGIN A-----\n!!\n-----END A-----\n-----BEGIN B-----\nYmFy\n-----END B-----", "B",
       "bar", false},
      {"EndLineWithoutLabel", "-----BEGIN A-----\nZm9v\n-----END \t\r\n-----END A-----\n", nullptr,
       "", false},
      {"OnlyBeginLines", std::string(1000, '\n') + "-----BEGIN A-----\n-----BEGIN A:B-----\n",
       nullptr, "", false},
  };
  for (const auto& c : table) {
    auto block = decodeArmorBlock(bytes(c.text));
    ASSERT_EQ(block.has_value(), c.label != nullptr) << c.name;
    if (!block) continue;
    EXPECT_EQ(block->label, c.label) << c.name;
    EXPECT_EQ(str(block->content.span()), c.content) << c.name;
    EXPECT_EQ(block->hasHeaders, c.hasHeaders) << c.name;
  }
}

// The block rules read literally: try each BEGIN line in turn and scan from
// it. Slow on purpose; the decoder must give the same answer in one pass.
struct RefBlock {
  // restOffset is the offset in the text just after the END line, for comparison with where the
  // decoder's rest begins.
  std::string label, content;
  bool hasHeaders;
  std::size_t restOffset;
};
std::optional<RefBlock> referenceBlock(const std::string& text) {
  struct L {
    std::size_t start, next;
    std::string text;  // without LF
  };
  std::vector<L> ls;
  // Each step moves past at least one character, so the loop ends. A final LF adds no empty line
  // after it, and for an unterminated last line next is the text size.
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t nl = text.find('\n', p);
    const std::size_t end = nl == std::string::npos ? text.size() : nl;
    ls.push_back({p, nl == std::string::npos ? text.size() : nl + 1, text.substr(p, end - p)});
    p = ls.back().next;
  }
  auto trimEnd = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
  };
  auto labelOf = [&](const std::string& line,
                     const std::string& lead) -> std::optional<std::string> {
    const std::string t = trimEnd(line);
    // The length test keeps the lead and the closing dashes from overlapping. "-----BEGIN -----"
    // has 11 + 5 = 16 characters and yields an empty label, which is valid; "-----END \t" trims to
    // 8 characters and yields none.
    if (t.size() < lead.size() + 5 || t.rfind(lead, 0) != 0 || t.substr(t.size() - 5) != "-----")
      return std::nullopt;
    return t.substr(lead.size(), t.size() - lead.size() - 5);
  };
  for (std::size_t b = 0; b < ls.size(); ++b) {
    if (ls[b].text.rfind("-----BEGIN ", 0) != 0) continue;
    const auto label = labelOf(ls[b].text, "-----BEGIN ");
    if (!label || label->find("-----") != std::string::npos) continue;
    // Headers are collected before the END search, so "-----END A:B-----" directly after the BEGIN
    // line is taken as a header and cannot close the block.
    std::size_t i = b + 1;
    while (i < ls.size() && ls[i].text.find(':') != std::string::npos) ++i;
    const bool headers = i > b + 1;
    if (headers && i < ls.size() && trimEnd(ls[i].text).empty()) ++i;
    std::size_t e = i;
    while (e < ls.size() && ls[e].text.rfind("-----END ", 0) != 0) ++e;
    // The first line starting with "-----END " decides. If its label is missing or different, this
    // BEGIN line is given up, with no search for a later END line.
    if (e == ls.size() || labelOf(ls[e].text, "-----END ") != label) continue;
    std::string body;
    for (std::size_t k = i; k < e; ++k)
      for (char ch : ls[k].text)
        if (ch != ' ' && ch != '\t' && ch != '\r') body += ch;
    // The buffer has the maximum size; padding makes the real length smaller, so the content is
    // cut to *n below. An empty body decodes to zero bytes and still counts as a block.
    std::vector<uint8_t> out(base64DecodedMaxLen(body.size(), kBase64Std));
    const auto n = base64Decode(bytes(body), kBase64Std, out);
    if (!n) continue;
    return RefBlock{*label, std::string(out.begin(), out.begin() + *n), headers, ls[e].next};
  }
  return std::nullopt;
}

// The vocabulary mixes matching, mismatched and malformed frame lines with good and bad bodies, so
// short random texts often nest or break blocks.
TEST(DecodeArmorBlock, OnePassAgreesWithTryingEveryBeginLine) {
  const std::vector<std::string> vocabulary = {"-----BEGIN A-----",
                                               "-----BEGIN B-----",
                                               "-----BEGIN A:B-----",
                                               "-----BEGIN -----",
                                               "-----BEGIN A--",
                                               "-----END A-----",
                                               "-----END B-----",
                                               "-----END A:B-----",
                                               "-----END -----",
                                               "-----END",
                                               "-----END \t",
                                               "Zm9v",
                                               "YmFy ",
                                               "Zm9",
                                               "k: v",
                                               "",
                                               " \r",
                                               "!!"};
  // The standard fixes the output of mt19937 for a given seed, and plain remainders are used
  // instead of library distributions, so a failing round repeats on any platform.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      text += vocabulary[rng() % vocabulary.size()];
      // Lines are always separated; the last one gets an ending about half the time, which also
      // covers an END line cut off by the end of the text.
      if (i + 1 < n || rng() % 2) text += rng() % 3 ? "\n" : "\r\n";
    }
    const auto want = referenceBlock(text);
    const auto got = decodeArmorBlock(bytes(text));
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (!got) continue;
    EXPECT_EQ(got->label, want->label) << text;
    EXPECT_EQ(str(got->content.span()), want->content) << text;
    EXPECT_EQ(got->hasHeaders, want->hasHeaders) << text;
    // Compares positions, not just contents: an empty rest must still point at the end of the
    // text.
    EXPECT_EQ(static_cast<std::size_t>(got->rest.data() - bytes(text).data()), want->restOffset)
        << text;
  }
}

}  // namespace
}  // namespace zorerid
