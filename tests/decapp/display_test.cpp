// The safe text writer and the timed display, with short time-to-live values.
#include "decapp/display.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "decapp/test_streams.h"

namespace decapp {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testutil::RecordingWriter;

// This is a view and not a copy, so the string must outlive it. A temporary passed within a single
// call expression lives long enough.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string safe(const std::string& in) {
  RecordingWriter w;
  errs::Error e = WriteSafeTerminalText(w, bytes(in));
  EXPECT_TRUE(e.ok()) << e.message();
  return w.out;
}

TEST(WriteSafeTerminalText, NeutralisesControlAndFormatCharacters) {
  // A CR directly before LF is dropped, and other CRs are escaped: in CR CR LF the first is
  // escaped and the second goes with the line feed. Code points above U+FFFF use the eight-digit
  // form. Malformed UTF-8 gives one U+FFFD per byte, so a cut-off e4 b8 gives two and the
  // surrogate ed a0 80 gives three. Some literals are split because a hex escape would otherwise
  // swallow following letters such as "dcb". The one with a NUL needs its length of 5, or the
  // string would end there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text 你好，世界\n", "plain text 你好，世界\n"},
      {"a\tb\nc", "a\tb\nc"},
      {"line1\r\nline2\r\n", "line1\nline2\n"},
      {"lone\rcr", "lone'\\r'cr"},
      {"end\r", "end'\\r'"},
      {"\r\r\n", "'\\r'\n"},
      {"\x1b[2J\x1b[31mred", "'\\x1b'[2J'\\x1b'[31mred"},
      {"\x1b]0;title\x07", "'\\x1b']0;title'\\a'"},
      {std::string("\x00\x08\x0b\x0c\x7f", 5), "'\\x00''\\b''\\v''\\f''\\x7f'"},
      {"\xc2\x85\xc2\x9b", "'\\u0085''\\u009b'"},
      {"abc\xe2\x80\xae"
       "dcb",
       "abc'\\u202e'dcb"},
      {"\xe2\x80\xab\xe2\x81\xa6\xe2\x81\xa9", "'\\u202b''\\u2066''\\u2069'"},
      {"soft\xc2\xadhyphen", "soft'\\u00ad'hyphen"},
      {"\xe2\x80\x8b\xef\xbb\xbf", "'\\u200b''\\ufeff'"},
      {"nbsp\xc2\xa0line\xe2\x80\xa8sep", "nbsp\xc2\xa0line\xe2\x80\xa8sep"},
      {"tag\xf3\xa0\x80\x81x", "tag'\\U000e0001'x"},
      {"\xf3\xa0\x81\xbf\xf0\x91\x82\xbd", "'\\U000e007f''\\U000110bd'"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xff", "\xef\xbf\xbd"},
      {"\xe4\xb8", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe4\xb8x", "\xef\xbf\xbd\xef\xbf\xbdx"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safe(in), want) << testing::PrintToString(in);
}

TEST(WriteSafeTerminalText, ErrorTextIsEscapedTheSameWayAndKeptOnOneLine) {
  // Here CR is escaped even before LF, so the last case keeps both characters visible. In c2 9b 9b
  // the first two bytes form the valid control U+009B, and the stray third becomes U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"无效的文件路径", "无效的文件路径"},
      {"lstat x\x1b]0;title\x07: No such file", "lstat x'\\x1b']0;title'\\a': No such file"},
      {"a\x1b[8mhidden", "a'\\x1b'[8mhidden"},
      {"\xc2\x9b\x9b", "'\\u009b'\xef\xbf\xbd"},
      {"\xe2\x80\xae"
       "gpj.exe",
       "'\\u202e'gpj.exe"},
      // Unlike plaintext, a line feed or tab in a name is not laid out.
      {"two\nlines\tand\r\n", "two'\\x0a'lines'\\x09'and'\\r''\\x0a'"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(safeErrorText(in), want) << testing::PrintToString(in);
  }
  // The line feed that errorLine adds itself stays real; only the message inside it is escaped.
  EXPECT_EQ(errorLine("a\x1b"), "✗ a'\\x1b'\n");
}

TEST(WriteSafeTerminalText, WritesInChunksOfAtMost4096Bytes) {
  // `unit` is measured in output bytes, which the check for split characters divides by. For the
  // tag character that is the 12-byte escape, not the 4 bytes of input.
  struct Case {
    std::string input;
    std::string unit;  // safe form of each repeated unit
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {std::string(10000, 'a'), "a", 10000},
      {[] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "\xf3\xa0\x80\x81";  // 12-byte escapes
         return s;
       }(),
       "'\\U000e0001'", 2000},
      {[] {
         std::string s;
         for (int i = 0; i < 3334; ++i) s += "中";
         return s;
       }(),
       "中", 3334},
  };
  for (const Case& c : cases) {
    RecordingWriter w;
    ASSERT_TRUE(WriteSafeTerminalText(w, bytes(c.input)).ok());
    // The smallest output is 10000 bytes, which needs at least three writes of up to 4096.
    ASSERT_GE(w.sizes.size(), 3u);
    for (std::size_t n : w.sizes) {
      EXPECT_LE(n, 4096u);
      EXPECT_GT(n, 0u);
      // 4096 is a multiple of neither 12 nor 3, so a completely full chunk would cut a unit in
      // two. For both sizes the largest write that fits is 4092 bytes.
      EXPECT_EQ(n % c.unit.size(), 0u) << "a character straddles two writes";
    }
    std::string want;
    for (std::size_t i = 0; i < c.count; ++i) want += c.unit;
    EXPECT_EQ(w.out, want);
  }
}

TEST(WriteSafeTerminalText, ReportsTheFirstWriteFailure) {
  const std::string text(10000, 'x');
  RecordingWriter failing;
  failing.failFrom = 1;
  errs::Error e = WriteSafeTerminalText(failing, bytes(text));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "write: broken pipe");
  // The recorder counts the failed attempt as well. 10000 bytes would need three writes, so two
  // means that writing stopped at the failure.
  EXPECT_EQ(failing.sizes.size(), 2u);

  RecordingWriter shortWriter;
  // A count below the number of bytes offered has to be reported as an error even though the write
  // did not fail outright.
  shortWriter.shortBy = 1;
  errs::Error s = WriteSafeTerminalText(shortWriter, bytes(std::string("abc")));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "short write");
}

TEST(Display, TickerPeriodAndSecondsShown) {
  // From one second up the period is 250 ms; below that it is half the time-to-live, so 999 ms
  // gives 499.5 ms. Halving is integer division: 3 ns gives 1 ns, and 1 ns would give zero, for
  // which 1 ms is used instead.
  const std::vector<std::pair<nanoseconds, nanoseconds>> periods = {
      {std::chrono::seconds(10), milliseconds(250)},
      {milliseconds(1500), milliseconds(250)},
      {std::chrono::seconds(1), milliseconds(250)},
      {milliseconds(500), milliseconds(250)},
      {milliseconds(999), nanoseconds(499500000)},
      {milliseconds(1), nanoseconds(500000)},
      {nanoseconds(3), nanoseconds(1)},
      {nanoseconds(1), milliseconds(1)},
  };
  for (const auto& [ttl, want] : periods) EXPECT_EQ(tickerPeriod(ttl), want) << ttl.count();

  // The time is first cut to whole milliseconds and then rounded up to seconds. So 9500 ms shows
  // 10, 9000.5 ms becomes 9000 ms and shows 9, and 999999 ns becomes 0 ms and shows 0. Negative
  // time counts as zero.
  const std::vector<std::pair<nanoseconds, int64_t>> seconds = {
      {std::chrono::seconds(10), 10},
      {milliseconds(9500), 10},
      {nanoseconds(9000500000), 9},
      {milliseconds(2), 1},
      {milliseconds(1), 1},
      {nanoseconds(999999), 0},
      {nanoseconds(0), 0},
      {milliseconds(-5), 0},
  };
  for (const auto& [left, want] : seconds) EXPECT_EQ(secondsLeft(left), want) << left.count();
}

const std::string kHeader = "\n✓ 完整性验证成功。原数据 (仅驻留内存):\n\n";
const std::string kCleanup = "\x1b[2J\x1b[3J\x1b[H✓ 原数据已从内存与终端屏幕自动清除。\n";
// The leading CR redraws the line in place. Callers pass the number already padded to two places,
// which gives every such line the same length.
std::string countdown(const char* secs) {
  return std::string("\r⏱ 原数据将在 ") + secs +
         " 秒后自动从内存与屏幕销毁 (Ctrl+C 立即清除)...   ";
}

// An empty buffer also counts as zeroed, so the run with empty text proves nothing about wiping
// the plaintext.
bool allZero(zorerid::SecretBytes& b) {
  for (uint8_t x : b.span())
    if (x != 0) return false;
  return true;
}

TEST(Display, ShowsCountsDownAndClears) {
  for (const std::string& text : {std::string("secret\r\n\x1b[2Jline"), std::string()}) {
    RecordingWriter out;
    int wipes = 0;
    auto plain = zorerid::SecretBytes::copyOf(bytes(text));
    const auto start = std::chrono::steady_clock::now();
    errs::Error e = displayAndAutoClear(
        out, [&] { ++wipes; }, plain, milliseconds(60));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(e.ok()) << e.message();
    EXPECT_GE(took, milliseconds(60));
    EXPECT_EQ(wipes, 1);
    EXPECT_TRUE(allZero(plain));

    // The erase sequence inside the plaintext must come out escaped, so the only working one is
    // that of the clean-up.
    const std::string shown = text.empty() ? "" : "secret\n'\\x1b'[2Jline";
    const std::string prefix = kHeader + shown + "\n\n";
    ASSERT_EQ(out.out.substr(0, prefix.size()), prefix);
    // Guards the subtraction for `middle` below, which would wrap round if the output were too
    // short.
    ASSERT_GE(out.out.size(), prefix.size() + kCleanup.size());
    EXPECT_EQ(out.out.substr(out.out.size() - kCleanup.size()), kCleanup);
    // 60 ms shows " 1" with a tick each 30 ms; a tick taken together with the
    // timer may redraw once more with " 0".
    std::string middle =
        out.out.substr(prefix.size(), out.out.size() - prefix.size() - kCleanup.size());
    const std::string one = countdown(" 1");
    const std::string zero = countdown(" 0");
    // Both forms have the same byte length, so a remainder means that something other than
    // countdown lines was written between the text and the clean-up.
    ASSERT_EQ(middle.size() % one.size(), 0u) << middle;
    const std::size_t lines = middle.size() / one.size();
    // One line is drawn at the start and at least one more by the tick at 30 ms.
    EXPECT_GE(lines, 2u);
    for (std::size_t i = 0; i < lines; ++i) {
      const std::string got = middle.substr(i * one.size(), one.size());
      // Zero is accepted only in the last line, and never when that line is also the first.
      if (i + 1 == lines && i > 0) {
        EXPECT_TRUE(got == one || got == zero) << got;
      } else {
        EXPECT_EQ(got, one);
      }
    }
  }
}

// Collects the output; the first time the countdown is written (the display
// is then waiting) another thread sends the signal to the process.
class SignalOnCountdown final : public Writer {
 public:
  explicit SignalOnCountdown(int sig) : sig_(sig) {}
  ~SignalOnCountdown() override {
    // Destroying a std::thread that is still joinable ends the program, so the sender is joined
    // here.
    if (sender_.joinable()) sender_.join();
  }
  WriteResult write(std::span<const uint8_t> b) override {
    std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
    out.append(s);
    // `sender_` doubles as the flag for "already sent": it is joined only in the destructor, so it
    // stays joinable even after its thread has finished.
    if (!sender_.joinable() && s.find("⏱") != std::string_view::npos) {
      // The signal number is captured by value, so the thread does not touch this object.
      sender_ = std::thread([sig = sig_] { ::kill(::getpid(), sig); });
    }
    return {b.size(), {}};
  }
  std::string out;

 private:
  int sig_;
  std::thread sender_;
};

TEST(Display, InterruptOrTerminateEndsTheWaitAndHandlingIsGivenBack) {
  for (int sig : {SIGINT, SIGTERM}) {
    // Saved before the display installs its own handling, for the comparison at the end of the
    // loop.
    struct sigaction before {};
    ASSERT_EQ(::sigaction(sig, nullptr, &before), 0);
    SignalOnCountdown out(sig);
    int wipes = 0;
    auto plain = zorerid::SecretBytes::copyOf(bytes("secret"));
    const auto start = std::chrono::steady_clock::now();
    errs::Error e = displayAndAutoClear(
        out, [&] { ++wipes; }, plain, std::chrono::seconds(30));
    // The time-to-live is 30 seconds, so ending within 5 can only come from the signal.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(wipes, 1);
    EXPECT_TRUE(allZero(plain));
    EXPECT_EQ(out.out.substr(out.out.size() - kCleanup.size()), kCleanup);
    EXPECT_NE(out.out.find(countdown("30")), std::string::npos);

    struct sigaction after {};
    ASSERT_EQ(::sigaction(sig, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

TEST(Display, FailedWritesStillWipeAndClear) {
  // With 0 the attempts are the header and two clean-up writes, 3 in all; with 1 the plaintext is
  // added, which makes 4. The exact count also shows that no countdown is drawn after a failure.
  for (int failFrom : {0, 1}) {  // the header, then the plaintext
    RecordingWriter out;
    out.failFrom = failFrom;
    int wipes = 0;
    auto plain = zorerid::SecretBytes::copyOf(bytes("secret"));
    errs::Error e = displayAndAutoClear(
        out, [&] { ++wipes; }, plain, std::chrono::seconds(10));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.message(), "write: broken pipe");
    EXPECT_EQ(wipes, 1);
    EXPECT_TRUE(allZero(plain));
    // The clean-up still tried its two writes after the failed one.
    EXPECT_EQ(out.sizes.size(), static_cast<std::size_t>(failFrom) + 3);
  }
}

}  // namespace
}  // namespace decapp
