// Console reading through a pseudo-terminal, in-process: the no-echo password
// read and the byte-by-byte paste reader, and that the terminal settings come
// back afterwards.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "decapp/buffered_reader.h"
#include "decapp/console_paste.h"
#include "decapp/errors.h"
#include "decapp/platform/console.h"
#include "decapp/terminal_input.h"
#include "decapp/test_streams.h"

namespace decapp {
namespace {

using testutil::RecordingWriter;

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    struct termios after {};
    ASSERT_EQ(::tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag) << "terminal settings not given back";
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);
    ::close(master_);
    ::close(slave_);
  }
  void type(const std::string& s) {
    ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Types s from another thread once the reader has switched echo off, the way
  // a user types after the prompt.
  std::thread typeOnceEchoIsOff(std::string s) {
    return std::thread([this, s] {
      for (int i = 0; i < 5000; ++i) {
        struct termios t {};
        if (::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      type(s);
    });
  }
  // What the terminal echoed (without waiting).
  std::string echoed() {
    std::string out;
    char buf[4096];
    for (;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(master_, &set);
      struct timeval tv {
        0, 20000
      };
      if (::select(master_ + 1, &set, nullptr, nullptr, &tv) <= 0) break;
      ssize_t k = ::read(master_, buf, sizeof buf);
      if (k <= 0) break;
      out.append(buf, static_cast<std::size_t>(k));
    }
    return out;
  }
  int master_ = -1;
  int slave_ = -1;
  struct termios before_ {};
};

std::string str(const zorerid::SecretBytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST_F(PtyTest, PasswordIsReadWithoutEchoUpToEnter) {
  struct Case {
    std::string typed;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"hunter2\r", "hunter2"},  // Enter arrives as LF (CR is mapped)
      {"  blanks stay  \n", "  blanks stay  "},
      {"abX\x08"
       "c\n",
       "abc"},                 // Ctrl+H erases the last byte
      {"\x08\x08pw\n", "pw"},  // erasing nothing is harmless
      {"密码\n", "密码"},
      {"a密\x7f"
       "b\n",
       "ab"},                         // the erase key takes a whole character
      {"wrong\x15right\n", "right"},  // the kill key takes everything typed
  };
  for (const Case& c : cases) {
    std::thread typist = typeOnceEchoIsOff(c.typed);
    testutil::TextReader unused("");
    BufferedReader in(unused);
    RecordingWriter out;
    auto pw = readPassword(in, out, /*inputIsConsole=*/true, slave_);
    typist.join();
    ASSERT_TRUE(pw.has_value()) << pw.error().message();
    EXPECT_EQ(str(*pw), c.password);
    EXPECT_EQ(out.out, "请输入传递解密密码: \n");
    EXPECT_EQ(unused.reads(), 0) << "the buffered reader is bypassed";
    EXPECT_EQ(echoed(), "") << "typed password was echoed";
  }
}

TEST_F(PtyTest, PasswordUpToTheCeilingArrivesWhole) {
  // Longer than the 4095 bytes a console keeps of one line in line mode.
  std::string longest;
  for (std::size_t i = 0; i < kPasswordCapacity; ++i) longest += "0123456789abcdef"[i % 16];
  testutil::TextReader unused("");
  BufferedReader in(unused);
  RecordingWriter out;

  std::thread typist = typeOnceEchoIsOff(longest + "\n");
  auto pw = readPassword(in, out, true, slave_);
  typist.join();
  ASSERT_TRUE(pw.has_value()) << pw.error().message();
  EXPECT_EQ(str(*pw), longest);

  // One byte more is refused, once the whole line is read: nothing of it is
  // left for whoever reads the console next.
  typist = typeOnceEchoIsOff(longest + "x\n");
  auto over = readPassword(in, out, true, slave_);
  typist.join();
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().is(ErrPasswordTooLong));
  int pending = -1;
  ASSERT_EQ(::ioctl(slave_, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0);
  typist = typeOnceEchoIsOff("next\n");
  auto next = readPassword(in, out, true, slave_);
  typist.join();
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(str(*next), "next");
  EXPECT_EQ(echoed(), "");
}

TEST_F(PtyTest, PasswordCarriageReturnIgnoredWhenNotMapped) {
  struct termios t = before_;
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
  before_ = t;
  std::thread typist = typeOnceEchoIsOff("ab\rcd\n");
  testutil::TextReader unused("");
  BufferedReader in(unused);
  RecordingWriter out;
  auto pw = readPassword(in, out, true, slave_);
  typist.join();
  ASSERT_TRUE(pw.has_value()) << pw.error().message();
  EXPECT_EQ(str(*pw), "abcd");
}

TEST_F(PtyTest, PasswordEndOfInputWithNothingTypedFails) {
  // Typed once the reader has the console: typed ahead, the console's line
  // mode would take Ctrl+D itself.
  std::thread typist = typeOnceEchoIsOff("\x04");  // Ctrl+D on an empty line
  testutil::TextReader unused("");
  BufferedReader in(unused);
  RecordingWriter out;
  auto pw = readPassword(in, out, true, slave_);
  typist.join();
  ASSERT_FALSE(pw.has_value());
  EXPECT_EQ(pw.error().message(), "EOF");
  EXPECT_EQ(out.out, "请输入传递解密密码: \n");

  // Ctrl+D after some bytes hands them on; a second one ends the read.
  typist = typeOnceEchoIsOff("pw\x04\x04");
  auto pw2 = readPassword(in, out, true, slave_);
  typist.join();
  ASSERT_TRUE(pw2.has_value());
  EXPECT_EQ(str(*pw2), "pw");
}

// The paste as RunCLI reads it from a console: byte input, line editing here.
errs::Result<zorerid::SecretBytes> consolePaste(int slave, Writer& out) {
  auto guard = platform::ConsoleModeGuard::enter(slave);
  if (!guard) return errs::fail(guard.error());
  ConsolePasteReader console(slave, out, (*guard)->keys());
  BufferedReader in(console);
  return readInteractiveCiphertext(in, out);
}

TEST_F(PtyTest, PasteOfOneLongLineArrivesWhole) {
  std::string line;
  for (std::size_t i = 0; line.size() < 100000; ++i)
    line += "ABCDEFGHIJ+/abcdefghij0123456789"[i % 32];
  // The typist blocks while the terminal's input queue is full.
  std::thread typist = typeOnceEchoIsOff(line + "\r\r");
  RecordingWriter out;
  auto got = consolePaste(slave_, out);
  typist.join();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(str(*got), line + "\n");
  // Echoed by the reader itself, after the banner.
  EXPECT_NE(out.out.find(line + "\n\n"), std::string::npos);
}

TEST_F(PtyTest, PasteLineEditingAndEndOfInput) {
  struct Case {
    std::string typed;
    std::string gathered;
    std::string echo;  // what the reader echoed after the banner
  };
  const std::vector<Case> cases = {
      {"AB\x7f"
       "C\r\r",
       "AC\n", "AB\b \bC\n\n"},
      {"\x7f\x7fQU\xe4\xb8\xad\x7fJD\x04\x04", "QUJD", "QU\xe4\xb8\xad\b \bJD"},
      {"\x04", "", ""},
      {"\r \r\x04", "", "\n \n"},
      {"-----BEGIN KAVRIN MESSAGE-----\rQUJD\r-----END KAVRIN MESSAGE-----\rtail",
       "-----BEGIN KAVRIN MESSAGE-----\nQUJD\n-----END KAVRIN MESSAGE-----\n", ""},
  };
  const std::string banner =
      "=== Kavrin · 青岚密卷 (不联网 · 仅内存解密 · 显示 10 秒自动销毁) ===\n"
      "请粘贴加密密文 (以 -----END KAVRIN MESSAGE----- 结束，或单行 Base64 后按两次回车):\n";
  for (const Case& c : cases) {
    std::thread typist = typeOnceEchoIsOff(c.typed);
    RecordingWriter out;
    auto got = consolePaste(slave_, out);
    typist.join();
    if (c.gathered.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().is(ErrEmptyCiphertext));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(str(*got), c.gathered);
    }
    ASSERT_EQ(out.out.substr(0, banner.size()), banner);
    if (!c.echo.empty()) {
      EXPECT_EQ(out.out.substr(banner.size()), c.echo);
    }
    EXPECT_EQ(echoed(), "") << "the terminal echoed by itself";
    ::tcflush(slave_, TCIFLUSH);
  }
}

}  // namespace
}  // namespace decapp
