// RunCLI in-process with the vault: sources, line-mode password, the display
// with a short time-to-live, and the failures a user sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decapp/buffered_reader.h"
#include "decapp/cli.h"
#include "decapp/test_streams.h"
#include "support/test_data.h"

namespace decapp {
namespace {

using std::chrono::milliseconds;
using testutil::RecordingWriter;
using testutil::TextReader;

// These texts are written out here a second time rather than taken from the library, so a change
// to what the user sees fails a test until it is changed here too.
const std::string kPrompt = "请输入传递解密密码: ";
const std::string kHeader = "\n✓ 完整性验证成功。原数据 (仅驻留内存):\n\n";
// The sequences erase the screen, erase the scrollback and move the cursor home, in that order.
// The line after them is therefore the first thing on an empty screen.
const std::string kCleared = "\x1b[2J\x1b[3J\x1b[H✓ 原数据已从内存与终端屏幕自动清除。\n";
const std::string kS01Password = "correct horse 电池 staple";
const std::string kS01Text =
    "你好，PQC1！Hello, PQC1 — 这是一段中英文混合的测试明文。\n"
    "Second line: ASCII 0123456789 ~!@#$%^&*()_+-=[]{};':\",./<>?\n"
    "第三行：后量子口令容器，分块认证加密。\n";

std::string fixture(const std::string& name) {
  return testsupport::testDataPath("fixtures/" + name);
}
std::string fixtureText(const std::string& name) {
  auto b = testsupport::readTestFile("fixtures/" + name);
  return std::string(b.begin(), b.end());
}

// When the caller passes a writer of its own to run(), `out` stays empty and the output has to be
// read from that writer.
struct Outcome {
  errs::Error err;
  std::string out;
  std::string errOut;
};

// The default time-to-live of 20 ms keeps the successful runs short. A test that passes `out`
// keeps ownership of it, and both streams need to live only until this returns, because the
// results are copied out as strings.
Outcome run(std::vector<std::string> args, Reader& in, Writer* out = nullptr,
            std::chrono::nanoseconds ttl = milliseconds(20)) {
  RecordingWriter ownOut, err;
  Outcome o;
  o.err = RunCLI(CLIOptions{std::move(args), &in, out ? out : &ownOut, &err, true, ttl});
  o.out = ownOut.out;
  o.errOut = err.out;
  return o;
}

// After the prompt (and, for a paste, the banner): header, text, countdown, clean-up.
void expectShown(const Outcome& o, const std::string& text) {
  // An ASSERT inside a helper returns from the helper only, so the calling test carries on after a
  // failure here.
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  // Even 20 ms is shown as one second, because the time left is rounded up. The number is padded
  // to two places, hence the two spaces before the 1. Searching for one joined string also proves
  // that nothing is written between these parts.
  const std::size_t h = o.out.find(kPrompt + kHeader + text + "\n\n\r⏱ 原数据将在  1 秒后");
  EXPECT_NE(h, std::string::npos) << o.out;
  // Without this check, output shorter than kCleared would make the unsigned subtraction below
  // wrap round.
  ASSERT_GE(o.out.size(), kCleared.size());
  EXPECT_EQ(o.out.substr(o.out.size() - kCleared.size()), kCleared);
  EXPECT_EQ(o.errOut, "");
}

TEST(RunCLI, DecryptsFromEachSource) {
  // An empty `text` means the decrypted content is not compared; such a case checks just the
  // header and the clean-up.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string text;
  };
  const std::string armour = fixtureText("s11-armor-kavrin.txt");
  const std::string b64 = fixtureText("s13-b64-std.txt");
  // The second case pairs a usable file with text that is no container, so it can succeed only if
  // the file is chosen; its password also ends in CR LF. The pasted armour is followed by a
  // password without a line end, so end of input has to finish that line. In the last case the
  // blank line in front must not end the paste.
  const std::vector<Case> cases = {
      {"file", {"-f", fixture("s01-m2-text.kvenc")}, kS01Password + "\n", kS01Text},
      {"file wins over text",
       {"-c", "garbage", "-f", fixture("s01-m2-text.kvenc")},
       kS01Password + "\r\n",
       kS01Text},
      {"text flag", {"-c", b64}, "Tr0ub4dor&3\n", ""},
      {"pasted armour, password on the next line",
       {"--cli"},
       armour + "correct horse 电池 staple",
       ""},
      {"pasted Base64 line and a blank line", {"x.kvenc"}, "\n" + b64 + "\nTr0ub4dor&3\n", ""},
  };
  for (const Case& c : cases) {
    TextReader in(c.input);
    Outcome o = run(c.args, in);
    ASSERT_TRUE(o.err.ok()) << c.name << ": " << o.err.message();
    if (!c.text.empty()) {
      expectShown(o, c.text);
    } else {
      EXPECT_NE(o.out.find(kPrompt + kHeader), std::string::npos) << c.name;
      EXPECT_EQ(o.out.substr(o.out.size() - kCleared.size()), kCleared) << c.name;
    }
  }
}

TEST(RunCLI, FailuresReachTheUserAsSentences) {
  // `prompted` records whether the password prompt was reached, which tells refusals of the
  // container apart from refusals of the password.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
    bool prompted;
  };
  // Two pairs below differ only slightly. An empty password line asks for a password, while no
  // input at all gives EOF. The bytes e3 80 80 are the ideographic space U+3000, so that text
  // counts as blank and gets the same message as an empty paste, not the one for a bad format.
  const std::string s01 = fixture("s01-m2-text.kvenc");
  // Piped: a wrong password ends the run at once. What needs no password to
  // be refused is refused before the prompt.
  const std::vector<Case> cases = {
      {{"-f", s01},
       "wrong\n" + kS01Password + "\n",
       "解密失败：传递密码错误，或密文已被篡改/截断。内存中未保留任何输出。",
       true},
      {{"-f", s01}, "\n", "请输入解密密码", true},
      {{"-f", s01}, "", "EOF", true},
      {{"-c", "\xe3\x80\x80 "}, "pw\n", "请输入加密密文", false},
      {{"-c", "not a container"},
       "pw\n",
       "无效的加密密文格式，请确认粘贴了完整的 Kavrin 密文。",
       false},
      {{"--cli"}, "\n\n", "请输入加密密文", false},
      {{"-f", fixture("s19-m1-kem.kvenc")}, "pw\n", "该密文不是使用传递密码加密的容器。", false},
  };
  for (const Case& c : cases) {
    TextReader in(c.input);
    Outcome o = run(c.args, in);
    ASSERT_FALSE(o.err.ok()) << c.message;
    EXPECT_EQ(o.err.message(), c.message);
    EXPECT_EQ(o.out.find(kHeader), std::string::npos) << "something was shown";
    EXPECT_EQ(o.out.find(kPrompt) != std::string::npos, c.prompted) << c.message;
    EXPECT_EQ(o.errOut, "") << c.message;
  }
}

TEST(RunCLI, DisplayWriteFailureIsReturned) {
  TextReader in(kS01Password + "\n");
  RecordingWriter out;
  out.failFrom = 1;  // the prompt goes out, the header does not
  Outcome o = run({"-f", fixture("s01-m2-text.kvenc")}, in, &out);
  ASSERT_FALSE(o.err.ok());
  // The writer's own error comes back unchanged, not reworded as a decryption failure.
  EXPECT_EQ(o.err.message(), "write: broken pipe");
}

TEST(RunCLI, CallersBufferedReaderIsUsedAsIs) {
  const std::string input = kS01Password + "\nleft for the caller\n";
  // Large enough: read directly, so what follows the password stays with the caller.
  TextReader src(input);
  // The input is 48 bytes: 27 of password, a line feed and 20 more. One fill of this buffer can
  // take it all, so the remainder can only be found again through the same reader.
  BufferedReader big(src, 4096);
  Outcome o = run({"-f", fixture("s01-m2-text.kvenc")}, big);
  expectShown(o, kS01Text);
  std::string rest(64, '\0');
  LineResult lr = big.readLine(std::span<uint8_t>(reinterpret_cast<uint8_t*>(rest.data()), 64));
  EXPECT_EQ(rest.substr(0, lr.n), "left for the caller\n");

  // Too small: wrapped in a 4096-byte reader, which takes the rest along.
  TextReader src2(input);
  BufferedReader small(src2, 16);
  Outcome o2 = run({"-f", fixture("s01-m2-text.kvenc")}, small);
  expectShown(o2, kS01Text);
  LineResult lr2 = small.readLine(std::span<uint8_t>(reinterpret_cast<uint8_t*>(rest.data()), 64));
  // The 16-byte reader has nothing left because the larger one around it has already drained the
  // source through it.
  EXPECT_EQ(lr2.n, 0u);
  EXPECT_TRUE(lr2.eof);
}

// Sends SIGTERM to the process the first time the countdown is written, that is
// once the display is waiting for it.
class TerminateOnCountdown final : public Writer {
 public:
  // Reports the whole span as written, so the display carries on to its wait.
  WriteResult write(std::span<const uint8_t> bytes) override {
    std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    out.append(s);
    if (!sent && s.find("⏱") != std::string_view::npos) {
      // Set before the signal goes out, so that a later redraw cannot send a second one. With no
      // handler installed, SIGTERM would end the test program itself.
      sent = true;
      ::kill(::getpid(), SIGTERM);
    }
    return {bytes.size(), {}};
  }
  std::string out;
  bool sent = false;
};

TEST(RunCLI, ZeroTimeToLiveMeansTenSeconds) {
  // A negative value has to be treated like zero, not as a time that has already run out.
  for (auto ttl : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5)}) {
    TextReader in(kS01Password + "\n");
    TerminateOnCountdown out;
    const auto start = std::chrono::steady_clock::now();
    Outcome o = run({"-f", fixture("s01-m2-text.kvenc")}, in, &out, ttl);
    // Finishing within 8 seconds shows that the signal ended the wait, since the full display
    // would take ten.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    ASSERT_TRUE(o.err.ok()) << o.err.message();
    EXPECT_NE(out.out.find("\r⏱ 原数据将在 10 秒后"), std::string::npos);
    EXPECT_EQ(out.out.substr(out.out.size() - kCleared.size()), kCleared);
  }
}

}  // namespace
}  // namespace decapp
