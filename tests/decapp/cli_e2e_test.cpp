// The real binary on a pseudo-terminal: refusals before any prompt, file
// checks, interrupts during input, and the terminal settings afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/pty_process.h"
#include "support/sealer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using testsupport::ExitStatus;
using testsupport::PtyProcess;

const std::string kPasswordPrompt = "请输入传递解密密码: ";
const std::string kPasteBanner =
    "=== Kavrin · 青岚密卷 (不联网 · 仅内存解密 · 显示 10 秒自动销毁) ===";

class CliE2E : public testsupport::TempDirTest {
 protected:
  static void expectTerminalRestored(const PtyProcess& p) {
    struct termios t = p.settings();
    EXPECT_TRUE(t.c_lflag & ECHO) << "echo left off";
    EXPECT_TRUE(t.c_lflag & ICANON) << "line mode left off";
  }
};

TEST_F(CliE2E, RedirectedOutputIsRefusedBeforeAnyPrompt) {
  const std::string outFile = dir_ + "/out.txt";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-f", testsupport::testDataPath("fixtures/s01-m2-text.kvenc")},
        {"--cli"}}) {
    auto p = PtyProcess::start(args, {outFile});
    ASSERT_TRUE(p);
    ExitStatus st = p->wait();
    ASSERT_TRUE(st.exited);
    EXPECT_EQ(st.code, 1);
    EXPECT_EQ(p->output(),
              "✗ 为防止原数据落盘，命令行解密仅允许输出到交互式终端，拒绝重定向或管道输出\r\n");
    struct stat sb {};
    ASSERT_EQ(::stat(outFile.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 0);
  }
}

TEST_F(CliE2E, FlagOutcomesAndExitStatus) {
  // An undefined flag: message, usage, then the entry's "✗" line; status 1.
  auto p = PtyProcess::start({"-x"});
  ASSERT_TRUE(p);
  ExitStatus st = p->wait();
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 1);
  const std::string& out = p->output();
  EXPECT_EQ(out.rfind("flag provided but not defined: -x\r\nKavrin · 青岚密卷", 0), 0u) << out;
  EXPECT_NE(out.find("显示版本信息\r\n✗ flag provided but not defined: -x\r\n"), std::string::npos);

  // Help: usage only, status 0.
  auto h = PtyProcess::start({"-h"});
  ASSERT_TRUE(h);
  ExitStatus hs = h->wait();
  ASSERT_TRUE(hs.exited);
  EXPECT_EQ(hs.code, 0);
  EXPECT_EQ(h->output().find("✗"), std::string::npos);

  // The version line may be redirected; with -f it is all that happens.
  const std::string outFile = dir_ + "/version.txt";
  auto v = PtyProcess::start({"-version", "-f", "/dev/zero"}, {outFile});
  ASSERT_TRUE(v);
  ExitStatus vs = v->wait();
  ASSERT_TRUE(vs.exited);
  EXPECT_EQ(vs.code, 0);
  EXPECT_EQ(v->output(), "");
  std::ifstream in(outFile, std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(line, "kavrin-dec v1.0.0 (Kavrin 青岚密卷 · " KAVRIN_TEST_WEB_DOMAIN
                  " · offline · MLKEM768-X25519 · AES-256-GCM)\n");
}

TEST_F(CliE2E, UnsafeFilesAreRefusedWithThePathAsTyped) {
  writeFile("target.kvenc", "x");
  ASSERT_EQ(::symlink((dir_ + "/target.kvenc").c_str(), (dir_ + "/link.kvenc").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.kvenc").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
  for (std::string path : {dir_ + "/sub/", dir_ + "/./sub/../link.kvenc", dir_ + "/fifo.kvenc",
                           std::string("/dev/zero")}) {
    auto p = PtyProcess::start({"-f", path});
    ASSERT_TRUE(p);
    ExitStatus st = p->wait();
    ASSERT_TRUE(st.exited) << path;
    EXPECT_EQ(st.code, 1);
    EXPECT_EQ(p->output(), "✗ " + path + " 不是安全的普通文件 (拒绝符号链接或设备文件)\r\n");
  }
}

TEST_F(CliE2E, SystemErrorsQuoteThePathAsTyped) {
  const std::string typed = "./nope//x/../y";
  auto p = PtyProcess::start({"-f", typed});
  ASSERT_TRUE(p);
  ExitStatus st = p->wait();
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 1);
  EXPECT_EQ(p->output(), "✗ lstat " + typed + ": No such file or directory\r\n");
}

TEST_F(CliE2E, FileCeilingIsExactlyEightMiB) {
  // Both are refused before the password is asked for: the file of exactly
  // 8 MiB was read and then found not to be a container.
  const std::string exact = writeFile("exact.kvenc", std::string(8388608, 'A'));
  const std::string over = writeFile("over.kvenc", std::string(8388609, 'A'));
  for (const auto& [path, line] : std::vector<std::pair<std::string, std::string>>{
           {exact, "✗ 无效的加密密文格式，请确认粘贴了完整的 Kavrin 密文。\r\n"},
           {over, "✗ 密文超出 8 MiB 内存处理上限\r\n"}}) {
    auto p = PtyProcess::start({"-f", path});
    ASSERT_TRUE(p);
    ExitStatus st = p->wait();
    ASSERT_TRUE(st.exited);
    EXPECT_EQ(st.code, 1);
    EXPECT_EQ(p->output(), line);
  }
}

TEST_F(CliE2E, NamesInFailureLinesAreShownEscaped) {
  // What a name may carry that would act on the terminal: a title change,
  // hidden text, a C1 control as a character and as a bare byte, a line feed
  // that would start a line of its own, a bidirectional override.
  const std::string dir = dir_ + "/d\x1b[8m";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string missing = ": No such file or directory";
  struct Case {
    std::vector<std::string> args;
    std::string line;  // after "✗ "
  };
  const std::vector<Case> cases = {
      {{"-f", "x\x1b]0;title\a"}, "lstat x'\\x1b']0;title'\\a'" + missing},
      {{"-f", "a\x1b[8mhidden"}, "lstat a'\\x1b'[8mhidden" + missing},
      {{"-f", "c1\xc2\x9b"
              "2J"},
       "lstat c1'\\u009b'2J" + missing},
      {{"-f", "raw\x9b"
              "2J"},
       "lstat raw\xef\xbf\xbd"
       "2J" +
           missing},
      {{"-f", "two\nlines\t"}, "lstat two'\\x0a'lines'\\x09'" + missing},
      {{"-f", "\xe2\x80\xae"
              "gpj.exe"},
       "lstat '\\u202e'gpj.exe" + missing},
      {{"-f", dir}, dir_ + "/d'\\x1b'[8m 不是安全的普通文件 (拒绝符号链接或设备文件)"},
      {{"-\x1b[2J"}, "flag provided but not defined: -'\\x1b'[2J"},
  };
  for (const Case& c : cases) {
    auto p = PtyProcess::start(c.args);
    ASSERT_TRUE(p);
    ExitStatus st = p->wait();
    ASSERT_TRUE(st.exited) << c.line;
    EXPECT_EQ(st.code, 1) << c.line;
    const std::string& out = p->output();
    EXPECT_TRUE(out.ends_with("✗ " + c.line + "\r\n")) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
    if (c.args.size() == 1) {
      // The flag parser's own line, before the usage, is escaped too.
      EXPECT_EQ(out.rfind(c.line + "\r\nKavrin · 青岚密卷", 0), 0u) << out;
    }
  }
}

TEST_F(CliE2E, InterruptWhileReadingGivesTheTerminalBack) {
  // During the paste and during the password (both byte input without echo);
  // at a prompt, Ctrl+\ keeps its own effect too.
  struct Case {
    std::vector<std::string> args;
    std::string waitFor;
    std::string key = "\x03";
    int signal = SIGINT;
  };
  const std::string s01 = testsupport::testDataPath("fixtures/s01-m2-text.kvenc");
  for (const Case& c : {Case{{"--cli"}, kPasteBanner}, Case{{"-f", s01}, kPasswordPrompt},
                        Case{{"-f", s01}, kPasswordPrompt, "\x1c", SIGQUIT}}) {
    auto p = PtyProcess::start(c.args);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->waitFor(c.waitFor)) << p->output();
    // Wait until the reader has changed the terminal, then interrupt.
    for (int i = 0; i < 2000 && (p->settings().c_lflag & ECHO); ++i) ::usleep(1000);
    p->type(c.key);
    ExitStatus st = p->wait();
    EXPECT_TRUE(st.signaled) << c.args[0];
    EXPECT_EQ(st.signal, c.signal);
    expectTerminalRestored(*p);
  }
}

TEST_F(CliE2E, EndOfInputAtThePasswordPrompt) {
  auto p = PtyProcess::start({"-f", testsupport::testDataPath("fixtures/s01-m2-text.kvenc")});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->waitFor(kPasswordPrompt));
  for (int i = 0; i < 2000 && (p->settings().c_lflag & ECHO); ++i) ::usleep(1000);
  p->type("\x04");
  ExitStatus st = p->wait();
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 1);
  EXPECT_NE(p->output().find(kPasswordPrompt + "\r\n✗ EOF\r\n"), std::string::npos) << p->output();
  expectTerminalRestored(*p);
}

TEST_F(CliE2E, PasswordTypedAsThePromptShowsIsNeitherEchoedNorCut) {
  // Longer than the line the terminal keeps in line mode, typed the moment the
  // prompt shows, as a password manager's auto-type does; a line typed before
  // the program started is not taken for the password.
  std::string password;
  while (password.size() < 6000) password += "auto-typed-";
  testsupport::TestingOnlyPassphraseSetup setup;
  setup.password = testsupport::bytesOf(password);
  const auto container = testsupport::TestingOnlySealPassphrase(setup, testsupport::bytesOf("ok"));
  const std::string path = writeFile("long.kvenc", std::string(container.begin(), container.end()));

  PtyProcess::Options options;
  options.typeAhead = "typed-ahead\r";
  auto p = PtyProcess::start({"-f", path}, options);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->waitFor(kPasswordPrompt)) << p->output();
  const struct termios atPrompt = p->settings();
  EXPECT_FALSE(atPrompt.c_lflag & ECHO) << "prompt shown with echo on";
  EXPECT_FALSE(atPrompt.c_lflag & ICANON) << "prompt shown in line mode";
  p->type(password + "\r");
  EXPECT_TRUE(p->waitFor("\r⏱ 原数据将在 ", std::chrono::seconds(60)))
      << p->output().substr(0, 400);
  p->type("\x03");
  const ExitStatus st = p->wait();
  EXPECT_TRUE(st.exited && st.code == 0);
  EXPECT_EQ(p->output().find("auto-typed"), std::string::npos) << "password echoed";
  expectTerminalRestored(*p);
}

}  // namespace
