// The three input readers: paste gathering, line-mode password, bounded file read.
#include "decapp/terminal_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decapp/buffered_reader.h"
#include "decapp/errors.h"
#include "decapp/test_streams.h"
#include "support/temp_dir.h"

namespace decapp {
namespace {

using testutil::RecordingWriter;
using testutil::TextReader;

// Expected output of a whole paste: the cases compare everything written with this text, so a
// repeated banner or an extra prompt would fail them.
const std::string kBanner =
    "=== Kavrin · 青岚密卷 (不联网 · 仅内存解密 · 显示 10 秒自动销毁) ===\n"
    "请粘贴加密密文 (以 -----END KAVRIN MESSAGE----- 结束，或单行 Base64 后按两次回车):\n";
// All that a line-mode password read may write; the cases compare the complete output with it.
const std::string kPrompt = "请输入传递解密密码: ";

// Copies the bytes with their length, so zero bytes and invalid UTF-8 survive the comparison.
std::string str(const zorerid::SecretBytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// What is left of the input once the paste has ended: the next line.
std::string nextLine(BufferedReader& in) {
  // The 64 bytes are ample for the short remainders in the table. The result is cut to the count
  // the reader gives, which includes the line end: a remaining "pw\n" comes back as "pw\n".
  std::string s(64, '\0');
  LineResult lr = in.readLine(std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()));
  s.resize(lr.n);
  return s;
}

// Each case checks both sides of the cut: the bytes that belong to the paste, and the first line
// left for whoever reads next, which in a real run is the password.
TEST(ReadInteractiveCiphertext, GathersUntilEndMarkerBlankLineOrEnd) {
  struct Case {
    const char* name;
    std::string input;
    std::string gathered;
    std::string rest;
  };
  const std::string begin = "-----BEGIN KAVRIN MESSAGE-----\n";
  // The blank line that ends a paste is consumed but not gathered, while gathered lines keep their
  // own line ends. "QUJDRA==\n\npw\n" therefore gives "QUJDRA==\n" and leaves "pw\n".
  const std::vector<Case> cases = {
      {"one Base64 line then Enter twice", "QUJDRA==\n\npw\n", "QUJDRA==\n", "pw\n"},
      {"armour ends with its end line, text around the marker kept",
       begin + "QUJD\n  x-----END KAVRIN MESSAGE----- y\r\npw\n",
       begin + "QUJD\n  x-----END KAVRIN MESSAGE----- y\r\n", "pw\n"},
      {"older end marker",
       "-----BEGIN ZORERID MESSAGE-----\nQUJD\n-----END ZORERID MESSAGE-----\nx",
       "-----BEGIN ZORERID MESSAGE-----\nQUJD\n-----END ZORERID MESSAGE-----\n", "x"},
      {"blank line inside armour ends the paste", begin + "QUJD\n \t\nEFGH\n", begin + "QUJD\n",
       "EFGH\n"},
      {"leading blank lines of any white space are skipped",
       "\n  \t\r\n\xe3\x80\x80\xe3\x80\x80\n\xc2\xa0\xc2\x85\x0b\x0c\nQUJD\n\n", "QUJD\n", ""},
      {"line ends kept byte for byte", "AAA\nBBB\r\n\nCCC", "AAA\nBBB\r\n", "CCC"},
      {"input ending without a line end", "\nQUJD", "QUJD", ""},
      {"invalid UTF-8 is content", "\xff\n\n", "\xff\n", ""},
      {"a marker split over two lines is no end line", "-----END KAVRIN\n MESSAGE-----\n\n",
       "-----END KAVRIN\n MESSAGE-----\n", ""},
  };
  for (const Case& c : cases) {
    // Pieces of one and three bytes split markers, CR LF pairs and multi-byte spaces across reads;
    // the outcome must be the same as when the input arrives at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
      TextReader src(c.input, piece);
      BufferedReader in(src);
      RecordingWriter out;
      auto got = readInteractiveCiphertext(in, out);
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(str(*got), c.gathered) << c.name;
      // The result has no spare room: its capacity is exactly the gathered length.
      EXPECT_EQ(got->capacity(), c.gathered.size()) << c.name;
      EXPECT_EQ(out.out, kBanner) << c.name;
      // Reading on through the same BufferedReader matters, since it may already hold bytes beyond
      // the end of the paste.
      EXPECT_EQ(nextLine(in), c.rest) << c.name;
    }
  }
}

TEST(ReadInteractiveCiphertext, NothingPastedIsEmptyCiphertext) {
  // Three ways to paste nothing: no input at all, one blank line, and white space whose last line,
  // an ideographic space, has no line end.
  for (std::string input : {"", "\n", " \n\t\n\xe3\x80\x80"}) {
    TextReader src(input);
    BufferedReader in(src);
    RecordingWriter out;
    auto got = readInteractiveCiphertext(in, out);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().is(ErrEmptyCiphertext));
  }
}

TEST(ReadInteractiveCiphertext, RepeatedReadFailuresEndThePaste) {
  // The blank line is skipped as leading white space and then the reads fail. With nothing
  // gathered, the read error itself comes back instead of the empty-ciphertext kind.
  TextReader src("\n");
  src.failAtEnd();
  BufferedReader in(src);
  RecordingWriter out;
  auto got = readInteractiveCiphertext(in, out);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "read: input/output error");

  // A failure after content acts as the end of the line: what was gathered stands.
  TextReader src2("QUJD\n");
  src2.failAtEnd();
  BufferedReader in2(src2);
  auto got2 = readInteractiveCiphertext(in2, out);
  ASSERT_TRUE(got2.has_value()) << got2.error().message();
  EXPECT_EQ(str(*got2), "QUJD\n");
}

// The ceiling applies to the gathered bytes, line ends included, and not to white space that is
// skipped or that ends the paste.
TEST(ReadInteractiveCiphertext, CeilingIsExactlyEightMiB) {
  const std::size_t kMax = kPasteCeiling;
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    std::size_t len;
  };
  const std::string big(kMax, 'A');
  std::string ideographic;
  // Enough three-byte spaces to pass the ceiling: 8388608 / 3 + 2 is 2796204 spaces, or 8388612
  // bytes, four more than allowed.
  for (std::size_t i = 0; i < kMax / 3 + 2; ++i) ideographic += "\xe3\x80\x80";
  // A line of kMax - 1 letters plus its line end is exactly kMax and passes; one more letter
  // fails. Two halves of kMax / 2 letters fail through their two line ends, which bring the total
  // to kMax + 2. The expected length 5 is "QUJD\n".
  const std::vector<Case> cases = {
      {"one line of the ceiling, input ends", big, true, kMax},
      {"line end included reaches the ceiling", std::string(kMax - 1, 'A') + "\n\n", true, kMax},
      {"line end one past the ceiling", big + "\n\n", false, 0},
      {"one byte past, input ends", big + "A", false, 0},
      {"two lines over the ceiling",
       std::string(kMax / 2, 'A') + "\n" + std::string(kMax / 2, 'B') + "\n\n", false, 0},
      {"white-space line longer than the ceiling is skipped",
       std::string(kMax + 5, ' ') + "\nQUJD\n\n", true, 5},
      {"long ideographic-space line after content ends the paste",
       "QUJD\n" + ideographic + "\nrest\n", true, 5},
      {"long line that turns into content", std::string(kMax + 5, ' ') + "X\n\n", false, 0},
  };
  for (const Case& c : cases) {
    TextReader src(c.input);
    BufferedReader in(src);
    RecordingWriter out;
    auto got = readInteractiveCiphertext(in, out);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->size(), c.len) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(got.error().is(ErrCiphertextTooLarge)) << c.name;
    }
  }
}

// Spaces and tabs at either end belong to the password. What goes is the final "\n" and every CR
// directly before it, so "pw\r\r\n" gives "pw". An empty line is an empty password, whereas input
// that has already ended is an error.
TEST(ReadPassword, LineModeDropsOnlyTheLineEnd) {
  struct Case {
    std::string input;
    bool ok;
    std::string password;  // or the error text
  };
  const std::vector<Case> cases = {
      {"secret\nnext\n", true, "secret"},
      {"  spaced out \t\r\n", true, "  spaced out \t"},
      {"pw\r\r\n", true, "pw"},
      {"\r\n", true, ""},
      {"\n", true, ""},
      {"no line end", true, "no line end"},
      {"", false, "EOF"},
  };
  for (const Case& c : cases) {
    TextReader src(c.input);
    BufferedReader in(src);
    RecordingWriter out;
    auto pw = readPassword(in, out, /*inputIsConsole=*/false, 0);
    EXPECT_EQ(out.out, kPrompt);
    // For a failing case the password field holds the expected error text.
    if (!c.ok) {
      ASSERT_FALSE(pw.has_value());
      EXPECT_EQ(pw.error().message(), c.password);
      continue;
    }
    ASSERT_TRUE(pw.has_value()) << pw.error().message();
    EXPECT_EQ(str(*pw), c.password);
    // The line's storage is handed over with the line end already zeroed.
    EXPECT_EQ(pw->capacity(), kPasswordLineCapacity);
    // The whole storage is examined, not just the visible part: for "secret\nnext\n" every byte
    // from index 6 on must be zero, so neither the line end nor the following line may linger
    // there.
    auto storage = pw->storage();
    for (std::size_t i = pw->size(); i < storage.size(); ++i) ASSERT_EQ(storage[i], 0) << i;
  }
}

TEST(ReadPassword, LineModeFailures) {
  // The first read fails with nothing typed, so the error is passed on instead of being taken for
  // an empty password.
  TextReader failing("");
  failing.failAtEnd();
  BufferedReader in(failing);
  RecordingWriter out;
  auto pw = readPassword(in, out, false, 0);
  ASSERT_FALSE(pw.has_value());
  EXPECT_EQ(pw.error().message(), "read: input/output error");
}

// A run of CRs counts as line end only if "\n" follows. In longest + "\r\rq\n" the "q" turns both
// CRs into password bytes, three over the ceiling.
TEST(ReadPassword, LineModeCeilingLeavesOutTheLineEnd) {
  const std::string longest(kPasswordCapacity, 'p');
  struct Case {
    std::string input;
    bool ok;
  };
  const std::vector<Case> cases = {
      {longest + "\n", true},
      {longest + "\r\n", true},
      {longest + "\r\r\r\r\n", true},  // CRs beyond the room are line end too
      {longest, true},                 // input ends without a line end
      {longest + "q\n", false},
      {longest + "\r\rq\n", false},
      {longest + "q", false},
  };
  for (const Case& c : cases) {
    TextReader src(c.input);
    BufferedReader in(src);
    RecordingWriter out;
    auto pw = readPassword(in, out, false, 0);
    if (!c.ok) {
      ASSERT_FALSE(pw.has_value()) << c.input.size();
      // Only the input's length is printed on failure; the number tells the cases apart.
      EXPECT_TRUE(pw.error().is(ErrPasswordTooLong)) << pw.error().message();
      continue;
    }
    ASSERT_TRUE(pw.has_value()) << c.input.size() << ": " << pw.error().message();
    EXPECT_EQ(str(*pw), longest);
    // The capacity stays the same for the longest password as for a short one.
    EXPECT_EQ(pw->capacity(), kPasswordLineCapacity);
  }
}

TEST(CleanPath, IsLexical) {
  // Cleaning works on the text alone, so none of these paths has to exist. A ".." removes the name
  // before it, is dropped at the root ("/../a" gives "/a") and is kept when a relative path has
  // nothing left to remove ("a/../.." gives "..").
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},         {".", "."},          {"./", "."},         {"a//b", "a/b"},
      {"a/./b/", "a/b"}, {"a/b/../c", "a/c"}, {"a/../..", ".."},   {"../../a", "../../a"},
      {"/../a", "/a"},   {"/", "/"},          {"//a/..//b", "/b"}, {"a/b/c/../../..", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

using ReadBoundedFileTest = testsupport::TempDirTest;

// The ceiling is inclusive: with a limit of 100, 100 bytes are read and 101 are refused.
TEST_F(ReadBoundedFileTest, ReadsWholeFileUpToTheCeiling) {
  const std::string p = writeFile("exact.kvenc", std::string(100, 'x'));
  auto got = readBoundedFile(p, 100);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(str(*got), std::string(100, 'x'));

  auto over = readBoundedFile(writeFile("over.kvenc", std::string(101, 'x')), 100);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().is(ErrCiphertextTooLarge));

  // An empty file is a successful read of zero bytes; this reader does not treat emptiness as an
  // error.
  auto empty = readBoundedFile(writeFile("empty.kvenc", ""), 100);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 0u);
}

TEST_F(ReadBoundedFileTest, FileDeliveringMoreThanItsSizeIsRefused) {
  // procfs reports size 0 and then delivers text: the read itself is bounded.
  auto got = readBoundedFile("/proc/self/status", 10);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is(ErrCiphertextTooLarge)) << got.error().message();
}

TEST_F(ReadBoundedFileTest, PathIsCleanedButQuotedAsTyped) {
  writeFile("msg.kvenc", "payload");
  // The directory has to exist for the second half, where the cleaned path names it and must be
  // refused for being a directory.
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
  auto got = readBoundedFile(dir_ + "//sub/./../msg.kvenc", 100);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(str(*got), "payload");

  // Cleans to the "sub" directory, yet the message must repeat the longer spelling the user typed.
  const std::string typed = dir_ + "/./sub/../sub";
  auto refused = readBoundedFile(typed, 100);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), typed + " 不是安全的普通文件 (拒绝符号链接或设备文件)");
}

TEST_F(ReadBoundedFileTest, NonRegularEntriesAreRefused) {
  // The link's target is a regular file that could be read, so a refusal can only come from the
  // link itself not being followed.
  const std::string target = writeFile("target.kvenc", "payload");
  ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/link.kvenc").c_str()), 0);
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang
  // here; the refusal has to come without such a wait.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.kvenc").c_str(), 0600), 0);
  for (std::string p : {dir_, dir_ + "/link.kvenc", dir_ + "/fifo.kvenc", std::string("/dev/null"),
                        std::string("/dev/zero")}) {
    auto got = readBoundedFile(p, 100);
    ASSERT_FALSE(got.has_value()) << p;
    EXPECT_EQ(got.error().message(), p + " 不是安全的普通文件 (拒绝符号链接或设备文件)");
  }
}

TEST_F(ReadBoundedFileTest, BadPathsFail) {
  // The explicit length keeps the zero byte inside the string; from the bare literal the path
  // would be just "a".
  auto nul = readBoundedFile(std::string("a\0b", 3), 100);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), "无效的文件路径");

  // The system's message quotes the path as typed, not as cleaned.
  const std::string typed = dir_ + "/./nope//x/../missing.kvenc";
  // The cleaned form would end in "/nope/missing.kvenc", without the "." and "x/.." parts, so the
  // message shows which spelling was used.
  auto missing = readBoundedFile(typed, 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "lstat " + typed + ": No such file or directory");
}

}  // namespace
}  // namespace decapp
