// Decryption through the real binary on a pseudo-terminal: the file, flag and
// paste sources, the display with its countdown, Ctrl+C clearing the screen,
// and every case of the shared fixture manifest.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/digest.h"
#include "support/fixture_manifest.h"
#include "support/pty_process.h"
#include "support/sealer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using testsupport::ExitStatus;
using testsupport::PtyProcess;

const std::string kPasswordPrompt = "请输入传递解密密码: ";
const std::string kHeader = "\r\n✓ 完整性验证成功。原数据 (仅驻留内存):\r\n\r\n";
const std::string kCountdownStart = "\r⏱ 原数据将在 ";
const std::string kCleared = "\x1b[2J\x1b[3J\x1b[H✓ 原数据已从内存与终端屏幕自动清除。\r\n";

std::string countdownLine(const char* secs) {
  return kCountdownStart + secs + " 秒后自动从内存与屏幕销毁 (Ctrl+C 立即清除)...   ";
}

std::string fromTerminal(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

struct Decryption {
  ExitStatus status;
  std::string output;
  int prompts = 0;  // password prompts shown
  bool shown = false;
  std::string plaintext;  // as shown, with the terminal's CR LF turned back into LF
};

void waitUntilEchoOff(const PtyProcess& p) {
  for (int i = 0; i < 5000 && (p.settings().c_lflag & ECHO); ++i) ::usleep(1000);
}

// Runs the binary, pastes `paste` if given, types a password at each prompt
// (the i-th of `passwords`, the last one again once they run out), and once the
// countdown shows interrupts it with Ctrl+C.
Decryption decrypt(const std::vector<std::string>& args, const std::vector<std::string>& passwords,
                   const std::string& paste = "") {
  Decryption d;
  auto p = PtyProcess::start(args);
  if (!p) return d;
  if (!paste.empty()) {
    EXPECT_TRUE(p->waitFor("单行 Base64 后按两次回车):"));
    waitUntilEchoOff(*p);
    p->type(paste);
  }
  // A prompt, the countdown or the end of the run comes. (Up to four minutes:
  // a Windows console under Wine takes close to two over a 65,536-byte password
  // on a busy machine.)
  std::size_t from = 0;  // where the next prompt is looked for
  for (int i = 0; i < 4800; ++i) {
    if (d.prompts > 0 && p->waitFor(kCountdownStart, std::chrono::milliseconds(50), from)) {
      d.shown = true;
      break;
    }
    const std::size_t prompt = p->output().find(kPasswordPrompt, from);
    if (prompt != std::string::npos) {
      waitUntilEchoOff(*p);
      p->type(passwords[std::min<std::size_t>(d.prompts, passwords.size() - 1)] + "\r");
      ++d.prompts;
      from = prompt + kPasswordPrompt.size();
      continue;
    }
    if (!p->wait(std::chrono::milliseconds(d.prompts > 0 ? 0 : 50)).timedOut) break;
  }
  if (d.shown) p->type("\x03");
  d.status = p->wait();
  d.output = p->output();
  if (d.shown) {
    const std::size_t h = d.output.find(kHeader);
    std::size_t c = d.output.find("\r\n\r\n" + kCountdownStart, h);
    // Wine's console leaves out a carriage return when the cursor is already
    // at the start of the line, as it is before the first countdown line.
    if (c == std::string::npos && testsupport::PtyProcess::consoleRedrawn()) {
      c = d.output.find("\r\n\r\n" + kCountdownStart.substr(1), h);
    }
    if (h != std::string::npos && c != std::string::npos) {
      d.plaintext = fromTerminal(d.output.substr(h + kHeader.size(), c - h - kHeader.size()));
    }
  }
  struct termios t = p->settings();
  EXPECT_TRUE((t.c_lflag & ECHO) && (t.c_lflag & ICANON)) << "terminal not given back";
  return d;
}

Decryption decrypt(const std::vector<std::string>& args, const std::string& password,
                   const std::string& paste = "") {
  return decrypt(args, std::vector<std::string>{password}, paste);
}

void expectShownAndCleared(const Decryption& d) {
  ASSERT_TRUE(d.shown) << d.output;
  EXPECT_TRUE(d.status.exited) << "signal " << d.status.signal;
  EXPECT_EQ(d.status.code, 0);
  EXPECT_NE(d.output.find(countdownLine("10")), std::string::npos) << d.output;
  const std::size_t cleared = d.output.rfind(kCleared);
  ASSERT_NE(cleared, std::string::npos) << d.output;
  EXPECT_EQ(cleared + kCleared.size(), d.output.size()) << "output after the clean-up";
}

using DecryptE2E = testsupport::TempDirTest;

const std::string kS01Password = "correct horse 电池 staple";
const std::string kS01Text =
    "你好，PQC1！Hello, PQC1 — 这是一段中英文混合的测试明文。\n"
    "Second line: ASCII 0123456789 ~!@#$%^&*()_+-=[]{};':\",./<>?\n"
    "第三行：后量子口令容器，分块认证加密。\n";

TEST_F(DecryptE2E, FileIsShownCountedDownAndClearedOnCtrlC) {
  Decryption d =
      decrypt({"-f", testsupport::testDataPath("fixtures/s01-m2-text.kvenc")}, kS01Password);
  expectShownAndCleared(d);
  EXPECT_EQ(d.plaintext, kS01Text);
}

TEST_F(DecryptE2E, ControlCharactersInPlaintextAreShownEscaped) {
  testsupport::TestingOnlyPassphraseSetup setup;
  setup.password = testsupport::bytesOf("pw");
  const std::string plain =
      "before\x1b[2J\x1b[3Jafter\r\n\xe2\x80\xae"
      "evil\xc2\xad";
  auto container = testsupport::TestingOnlySealPassphrase(setup, testsupport::bytesOf(plain));
  const std::string path =
      writeFile("escapes.kvenc", std::string(container.begin(), container.end()));
  Decryption d = decrypt({"-f", path}, "pw");
  expectShownAndCleared(d);
  EXPECT_EQ(d.plaintext, "before'\\x1b'[2J'\\x1b'[3Jafter\n'\\u202e'evil'\\u00ad'");
}

const std::string kAuthFailed =
    "✗ 解密失败：传递密码错误，或密文已被篡改/截断。内存中未保留任何输出。\r\n";

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST_F(DecryptE2E, AWrongPasswordIsAskedAgainUpToThreeTimes) {
  const std::string s01 = testsupport::testDataPath("fixtures/s01-m2-text.kvenc");
  // Wrong, then right: the failure is said, the prompt comes again, it opens.
  Decryption d = decrypt({"-f", s01}, {"wrong password", kS01Password});
  expectShownAndCleared(d);
  EXPECT_EQ(d.prompts, 2);
  EXPECT_EQ(d.plaintext, kS01Text);
  EXPECT_NE(d.output.find(kPasswordPrompt + "\r\n" + kAuthFailed + kPasswordPrompt),
            std::string::npos)
      << d.output;

  // Three wrong: the run ends with the failure and status 1.
  Decryption w = decrypt({"-f", s01}, "wrong password");
  EXPECT_FALSE(w.shown);
  ASSERT_TRUE(w.status.exited);
  EXPECT_EQ(w.status.code, 1);
  EXPECT_EQ(w.prompts, 3);
  EXPECT_EQ(count(w.output, kPasswordPrompt), 3u) << w.output;
  EXPECT_EQ(count(w.output, kAuthFailed), 3u) << w.output;
  EXPECT_TRUE(w.output.ends_with(kPasswordPrompt + "\r\n" + kAuthFailed)) << w.output;
}

TEST_F(DecryptE2E, APipedWrongPasswordGetsOneTry) {
  const std::string s01 = testsupport::testDataPath("fixtures/s01-m2-text.kvenc");
  auto p = PtyProcess::start(
      {"-f", s01}, {"", writeFile("pw.txt", "wrong password\n" + kS01Password + "\n")});
  ASSERT_TRUE(p);
  const ExitStatus st = p->wait();
  ASSERT_TRUE(st.exited);
  EXPECT_EQ(st.code, 1);
  EXPECT_EQ(p->output(), kPasswordPrompt + kAuthFailed);
}

TEST_F(DecryptE2E, WhatCannotOpenIsRefusedBeforeThePassword) {
  const auto s01 = testsupport::readTestFile("fixtures/s01-m2-text.kvenc");
  const auto variant = [&](const std::string& name, std::size_t at, uint8_t value) {
    std::string bytes(s01.begin(), s01.end());
    bytes[at] = static_cast<char>(value);
    return writeFile(name, bytes);
  };
  const std::string invalid = "✗ 无效的加密密文格式，请确认粘贴了完整的 Kavrin 密文。\r\n";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"-f", writeFile("notes.txt", "shopping: milk, eggs\n")}, invalid},
      {{"-f", variant("magic.kvenc", 0, 'X')}, invalid},
      {{"-f", writeFile("short.kvenc", std::string(s01.begin(), s01.begin() + 30))}, invalid},
      {{"-f", variant("v2.kvenc", 4, 2)},
       "✗ 不支持的密文容器版本，请升级离线解密客户端。\r\n"},
      {{"-f", testsupport::testDataPath("fixtures/s19-m1-kem.kvenc")},
       "✗ 该密文不是使用传递密码加密的容器。\r\n"},
      {{"-f", testsupport::testDataPath("fixtures/s20-m2-over-memory-limit.kvenc")},
       "✗ 密文声明的计算参数超出本地安全资源上限，已拒绝执行。\r\n"},
      {{"-c", "\xe3\x80\x80 "}, "✗ 请输入加密密文\r\n"},
      {{"-c", "not a container"}, invalid},
  };
  for (const Case& c : cases) {
    auto p = PtyProcess::start(c.args);
    ASSERT_TRUE(p);
    const ExitStatus st = p->wait();
    ASSERT_TRUE(st.exited) << c.args[1];
    EXPECT_EQ(st.code, 1) << c.args[1];
    EXPECT_EQ(p->output(), c.line) << c.args[1];
  }
}

TEST_F(DecryptE2E, QuitHangUpAndStopEndTheDisplayAsCtrlCDoes) {
  struct Case {
    const char* name;
    std::string key;  // typed on the terminal, or
    int signal;       // sent to the process
  };
  const std::vector<Case> cases = {
      {"Ctrl+\\", "\x1c", 0}, {"Ctrl+Z", "\x1a", 0}, {"SIGHUP", "", SIGHUP}};
  for (const Case& c : cases) {
    auto p = PtyProcess::start({"-f", testsupport::testDataPath("fixtures/s01-m2-text.kvenc")});
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->waitFor(kPasswordPrompt)) << p->output();
    waitUntilEchoOff(*p);
    p->type(kS01Password + "\r");
    ASSERT_TRUE(p->waitFor(countdownLine("10"))) << c.name << ": " << p->output();
    const std::size_t shownUpTo = p->output().size();
    if (c.signal != 0) {
      ::kill(p->pid(), c.signal);
    } else {
      p->type(c.key);
    }
    // Cleared at once, not when the 10 seconds run out.
    EXPECT_TRUE(p->waitFor(kCleared, std::chrono::seconds(5), shownUpTo)) << c.name;
    const ExitStatus st = p->wait();
    EXPECT_TRUE(st.exited) << c.name << ": signal " << st.signal;
    EXPECT_EQ(st.code, 0) << c.name;
    EXPECT_TRUE(p->output().ends_with(kCleared)) << c.name << ": " << p->output();
  }
}

// Columns a terminal gives the text, taking every character outside ASCII
// as wide (all in the countdown are, or may be drawn so).
std::size_t columnsOf(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += c < 0x80 ? 1 : (c & 0xC0) != 0x80 ? 2 : 0;
  return n;
}

// The countdown's rewrites: what was written after the plaintext, up to the
// clean-up, cut at each carriage return; without the terminal's own echo of
// the Ctrl+C typed to end it.
std::vector<std::string> countdownRewrites(std::string shown) {
  for (std::size_t at; (at = shown.find("^C")) != std::string::npos;) shown.erase(at, 2);
  std::vector<std::string> lines;
  std::string line;
  for (char ch : shown) {
    if (ch != '\r') {
      line += ch;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

using CountdownE2E = testsupport::TempDirTest;

TEST_F(CountdownE2E, NeverWiderThanTheTerminalAndFollowsAResize) {
  const std::string s01 = testsupport::testDataPath("fixtures/s01-m2-text.kvenc");
  const std::string lastLine = "第三行：后量子口令容器，分块认证加密。";
  for (unsigned short columns : {40, 50, 120}) {
    PtyProcess::Options options;
    options.columns = columns;
    auto p = PtyProcess::start({"-f", s01}, options);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->waitFor(kPasswordPrompt)) << p->output();
    waitUntilEchoOff(*p);
    p->type(kS01Password + "\r");
    // Two seconds of rewrites.
    ASSERT_TRUE(p->waitFor(" 9 秒")) << columns << ": " << p->output();
    ASSERT_TRUE(p->waitFor(" 8 秒")) << columns << ": " << p->output();
    p->type("\x03");
    const ExitStatus st = p->wait();
    EXPECT_TRUE(st.exited && st.code == 0) << columns;
    const std::string& out = p->output();
    const std::size_t start = out.find(lastLine);
    const std::size_t end = out.find(kCleared);
    ASSERT_NE(start, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    // The plaintext's last line end, then the two line breaks before the
    // countdown.
    const std::size_t countdown = start + lastLine.size() + 6;
    ASSERT_EQ(out.substr(start + lastLine.size(), 6), "\r\n\r\n\r\n");
    const std::string shown = out.substr(countdown, end - countdown);
    EXPECT_EQ(shown.find('\n'), std::string::npos) << columns << ": a rewrite broke the line";
    const std::vector<std::string> rewrites = countdownRewrites(shown);
    ASSERT_GE(rewrites.size(), 5u) << shown;
    for (const std::string& line : rewrites) {
      EXPECT_LT(columnsOf(line), columns) << columns << ": " << line;
      EXPECT_NE(line.find("Ctrl+C"), std::string::npos) << columns << ": " << line;
      EXPECT_NE(line.find(" 秒"), std::string::npos) << columns << ": " << line;
    }
    if (columns == 120) {
      EXPECT_EQ(rewrites.front(), countdownLine("10").substr(1));
    }
  }

  // From 120 columns to 40 while counting: the rewrites after it fit.
  auto p = PtyProcess::start({"-f", s01});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->waitFor(kPasswordPrompt)) << p->output();
  waitUntilEchoOff(*p);
  p->type(kS01Password + "\r");
  ASSERT_TRUE(p->waitFor(countdownLine("10"))) << p->output();
  p->resize(40);
  const std::size_t resized = p->output().size();
  ASSERT_TRUE(p->waitFor(" 8 秒", std::chrono::seconds(20), resized)) << p->output();
  p->type("\x03");
  EXPECT_TRUE(p->wait().exited);
  const std::string& out = p->output();
  const std::size_t end = out.find(kCleared, resized);
  ASSERT_NE(end, std::string::npos) << out;
  std::vector<std::string> after = countdownRewrites(out.substr(resized, end - resized));
  ASSERT_GE(after.size(), 3u) << out.substr(resized);
  // The first may have been under way as the width changed.
  for (std::size_t i = 1; i < after.size(); ++i) {
    EXPECT_LT(columnsOf(after[i]), 40u) << after[i];
  }
}

std::string fileText(const std::string& rel) {
  auto b = testsupport::readTestFile(rel);
  return std::string(b.begin(), b.end());
}

TEST_F(DecryptE2E, PastedArmourAndBase64) {
  // s11: armour (ends with its end line); s13: one Base64 line, then an empty line.
  std::string armour = fileText("fixtures/s11-armor-kavrin.txt");
  Decryption a = decrypt({"--cli"}, kS01Password, armour);
  expectShownAndCleared(a);
  EXPECT_EQ(a.plaintext.size(), 134u);

  std::string b64 = fileText("fixtures/s13-b64-std.txt");
  while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
  ASSERT_EQ(b64.find('\n'), std::string::npos);
  Decryption b = decrypt({"-cli=false"}, "Tr0ub4dor&3", b64 + "\r\r");
  expectShownAndCleared(b);
  EXPECT_EQ(b.plaintext.size(), 196u);
}

TEST_F(DecryptE2E, ArmourWithWrappedEndLineIsRefusedWithoutDying) {
  // A mail client wrapped the end line right after "-----END ".
  const std::string armour = fileText("fixtures/s11-armor-kavrin.txt");
  const std::string damaged =
      armour.substr(0, armour.find("-----END ")) + "-----END \r\nKAVRIN MESSAGE-----\r\n";
  const std::string path = writeFile("wrapped.txt", damaged);
  for (const auto& args : std::vector<std::vector<std::string>>{{"-c", damaged}, {"-f", path}}) {
    Decryption d = decrypt(args, kS01Password);
    EXPECT_FALSE(d.shown) << args[0];
    EXPECT_EQ(d.prompts, 0) << args[0];
    ASSERT_TRUE(d.status.exited) << args[0] << ": signal " << d.status.signal;
    EXPECT_EQ(d.status.code, 1) << args[0];
    EXPECT_NE(d.output.find("✗ 无效的加密密文格式，请确认粘贴了完整的 Kavrin 密文。\r\n"),
              std::string::npos)
        << args[0] << ": " << d.output;
  }
}

TEST_F(DecryptE2E, PastedSingleLineOf100000Base64Characters) {
  // 75,000 container bytes: a 44-byte header, 74,924 bytes of text in two
  // chunks and their two tags; Base64 without padding, 100,000 characters.
  testsupport::TestingOnlyPassphraseSetup setup;
  setup.password = testsupport::bytesOf("long paste");
  setup.chunkSize = 65536;
  std::string plain;
  for (int i = 0; plain.size() < 74924 - 8; ++i) plain += "line " + std::to_string(i) + "\n";
  plain.resize(74924 - 8, '.');
  plain += "THE-END\n";
  auto container = testsupport::TestingOnlySealPassphrase(setup, testsupport::bytesOf(plain));
  ASSERT_EQ(container.size(), 75000u);
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (std::size_t i = 0; i < container.size(); i += 3) {
    const uint32_t v = (container[i] << 16) | (container[i + 1] << 8) | container[i + 2];
    for (int s = 18; s >= 0; s -= 6) b64 += kAlphabet[(v >> s) & 63];
  }
  ASSERT_EQ(b64.size(), 100000u);

  Decryption d = decrypt({"--cli"}, "long paste", b64 + "\r\r");
  expectShownAndCleared(d);
  EXPECT_EQ(d.plaintext, plain);
}

TEST_F(DecryptE2E, PasswordOfTheLongestLengthOnBothRoads) {
  // 65,536 bytes: far past the 4095 bytes a console keeps of a line in line mode.
  // Whole UTF-8 characters: a Windows console reads text, not bytes.
  std::string password;
  while (password.size() + 9 <= 65536) password += "pass-字-";
  password.resize(65536, 'x');
  testsupport::TestingOnlyPassphraseSetup setup;
  setup.password = testsupport::bytesOf(password);
  auto container = testsupport::TestingOnlySealPassphrase(setup, testsupport::bytesOf("opened\n"));
  const std::string path =
      writeFile("long-pw.kvenc", std::string(container.begin(), container.end()));

  // Typed on the console, without echo.
  Decryption typed = decrypt({"-f", path}, password);
  expectShownAndCleared(typed);
  EXPECT_EQ(typed.plaintext, "opened\n");

  // Piped, with either line end.
  for (const std::string eol : {"\n", "\r\n"}) {
    auto p = PtyProcess::start({"-f", path}, {"", writeFile("pw.txt", password + eol)});
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->waitFor(countdownLine("10"))) << p->output().substr(0, 300);
    p->type("\x03");
    const ExitStatus st = p->wait();
    EXPECT_TRUE(st.exited && st.code == 0) << st.signal;
    EXPECT_TRUE(p->output().ends_with(kCleared));
  }
}

TEST_F(DecryptE2E, TextGivenWithDashCLeavesTheProcessList) {
  const std::string armour = fileText("fixtures/s11-armor-kavrin.txt");
  const std::string body = armour.substr(armour.find('\n') + 1, 40);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-c", armour}, {"--c=" + armour}}) {
    auto p = PtyProcess::start(args);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->waitFor(kPasswordPrompt)) << p->output();
    std::ifstream f("/proc/" + std::to_string(p->pid()) + "/cmdline", std::ios::binary);
    const std::string cmdline{std::istreambuf_iterator<char>(f), {}};
    EXPECT_NE(cmdline.find("kavrin-dec"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(body), std::string::npos) << args[0];
    EXPECT_EQ(cmdline.find("KAVRIN MESSAGE"), std::string::npos) << args[0];
    EXPECT_NE(cmdline.find(args[0].substr(0, 2)), std::string::npos) << "the flag itself stays";

    // The copy taken before is whole.
    waitUntilEchoOff(*p);
    p->type(kS01Password + "\r");
    EXPECT_TRUE(p->waitFor(countdownLine("10"))) << p->output();
    p->type("\x03");
    const ExitStatus st = p->wait();
    EXPECT_TRUE(st.exited && st.code == 0) << args[0];
  }
}

// libcrypto reads no configuration: one named by OPENSSL_CONF that leaves only
// the null provider (no algorithm at all) changes nothing, on either road.
TEST_F(DecryptE2E, OpenSslConfigurationNamedInTheEnvironmentIsNotRead) {
  const std::string conf = writeFile("null-provider.cnf",
                                     "openssl_conf = openssl_init\n"
                                     "[openssl_init]\nproviders = providers\n"
                                     "[providers]\nnull = null_provider\n"
                                     "[null_provider]\nactivate = 1\n");
  const char* before = std::getenv("OPENSSL_CONF");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("OPENSSL_CONF", conf.c_str(), 1);
  for (const auto& c : testsupport::fixtureManifest()["cases"].items()) {
    const std::string id = c["id"].str();
    if (id != "s01" && id != "s02") continue;  // Argon2id with AES-256-GCM; the post-quantum mode
    Decryption d = decrypt({"-f", testsupport::testDataPath("fixtures/" + c["file"].str())},
                           c["password"].str());
    expectShownAndCleared(d);
    EXPECT_EQ(testsupport::sha256Hex(testsupport::bytesOf(d.plaintext)),
              c["expected"]["display_sha256"].str())
        << id;
  }
  if (before != nullptr) {
    ::setenv("OPENSSL_CONF", saved.c_str(), 1);
  } else {
    ::unsetenv("OPENSSL_CONF");
  }
}

TEST_F(DecryptE2E, EveryFixtureCaseGivesWhatTheManifestLists) {
  for (const auto& c : testsupport::fixtureManifest()["cases"].items()) {
    const std::string id = c["id"].str();
    const auto& expected = c["expected"];
    Decryption d = decrypt({"-f", testsupport::testDataPath("fixtures/" + c["file"].str())},
                           c["password"].str());
    if (expected["ok"].boolean()) {
      expectShownAndCleared(d);
      const auto shown = testsupport::bytesOf(d.plaintext);
      EXPECT_EQ(shown.size(), expected["display_len"].u64()) << id;
      EXPECT_EQ(testsupport::sha256Hex(shown), expected["display_sha256"].str()) << id;
      if (expected.has("plaintext_utf8")) {
        EXPECT_EQ(d.plaintext, expected["plaintext_utf8"].str()) << id;
      }
    } else {
      EXPECT_FALSE(d.shown) << id;
      const bool authFailure = expected["explained"].str().starts_with("解密失败");
      EXPECT_EQ(d.prompts, authFailure ? 3 : 0) << id;
      EXPECT_TRUE(d.status.exited) << id;
      EXPECT_EQ(d.status.code, 1) << id;
      EXPECT_NE(d.output.find("✗ " + expected["explained"].str() + "\r\n"), std::string::npos)
          << id << ": " << d.output;
    }
  }
}

}  // namespace
