// Flag parsing, usage, version line and the console test of RunCLI, run in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decapp/cli.h"
#include "decapp/errors.h"
#include "decapp/test_streams.h"

namespace decapp {
namespace {

using testutil::RecordingWriter;
using testutil::TextReader;

#if defined(_WIN32)
#define KAVRIN_TEST_SHELLS "Windows: WebView2"
#else
// The usage text names the desktop shells for the platform, so the expected string is chosen at
// build time to match.
#define KAVRIN_TEST_SHELLS "Linux: WebKitGTK · Windows: WebView2"
#endif

// Compared whole against stderr, so spacing, the tab before each description and the order of the
// flags all count.
const std::string kUsage =
    "Kavrin · 青岚密卷 — 离线解密客户端 (不联网 · 仅内存解密 · 10 秒自动销毁)\n"
    "\n"
    "用法:\n"
    "  kavrin-dec                   启动离线桌面解密界面 (" KAVRIN_TEST_SHELLS ")\n"
    "  kavrin-dec --cli             启动终端交互式解密模式\n"
    "  kavrin-dec -f msg.kvenc      读取密文文件并在终端内存解密显示 10 秒后自动清除\n"
    "  kavrin-dec -c \"<密文>\"       传入密文并在终端内存解密显示 10 秒后自动清除\n"
    "\n"
    "参数:\n"
    "  -c string\n"
    "    \t直接传入加密密文字符串 (PEM 装甲或 Base64)\n"
    "  -cli\n"
    "    \t启动终端交互式离线解密模式\n"
    "  -f string\n"
    "    \t从本地密文文件 (.kvenc) 读取密文到内存解密\n"
    "  -version\n"
    "    \t显示版本信息\n";

const std::string kVersion = "kavrin-dec v1.0.0 (Kavrin 青岚密卷 · " KAVRIN_TEST_WEB_DOMAIN
                             " · offline · MLKEM768-X25519 · AES-256-GCM)\n";

// What one call leaves behind: the returned error, both output streams kept apart, and how many
// reads the input saw.
struct CliRun {
  errs::Error err;
  std::string out;
  std::string errOut;
  int reads = 0;
};

// Runs RunCLI in-process on in-memory streams. forceTTY stands in for a real console: without it
// the recording writer counts as redirected output and decryption is refused.
CliRun runCLI(std::vector<std::string> args, bool forceTTY = false, std::string input = "") {
  TextReader in(std::move(input));
  RecordingWriter out, err;
  CliRun r;
  r.err =
      RunCLI(CLIOptions{std::move(args), &in, &out, &err, forceTTY, std::chrono::milliseconds(1)});
  r.out = out.out;
  r.errOut = err.out;
  // Taken after the call has returned; zero means the input was left untouched.
  r.reads = in.reads();
  return r;
}

TEST(CLIFlags, HelpPrintsUsageOnStderrAndSucceeds) {
  for (const char* arg : {"-h", "--help", "-help"}) {
    CliRun r = runCLI({arg});
    EXPECT_TRUE(r.err.ok()) << arg << ": " << r.err.message();
    EXPECT_EQ(r.errOut, kUsage) << arg;
    EXPECT_EQ(r.out, "") << arg;
  }
}

TEST(CLIFlags, ParseFailuresPrintMessageThenUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages name the flag with one dash and without its value, so "--nope=1" is reported as
  // "-nope". A valid flag first does not hide a later failure, as "-cli --c" shows. The escape
  // byte in a rejected boolean comes back as the four characters \x1b.
  const std::vector<Case> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-f"}, "flag needs an argument: -f"},
      {{"-cli", "--c"}, "flag needs an argument: -c"},
      {{"---f", "x"}, "bad flag syntax: ---f"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-cli=maybe"}, "invalid boolean value \"maybe\" for -cli: parse error"},
      {{"--version=\x1b[2J"}, "invalid boolean value \"\\x1b[2J\" for -version: parse error"},
  };
  for (const Case& c : cases) {
    // With the console forced, the terminal refusal cannot be what stops these runs.
    CliRun r = runCLI(c.args, /*forceTTY=*/true);
    ASSERT_FALSE(r.err.ok()) << c.message;
    EXPECT_EQ(r.err.message(), c.message);
    // An exact match: the "✗" line seen when running the binary is not written by RunCLI itself.
    EXPECT_EQ(r.errOut, c.message + "\n" + kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.reads, 0);
  }
}

TEST(CLIFlags, VersionLineGoesToAnyWriter) {
  // The path does not exist, so success also shows that -f is not opened once the version is
  // requested. The first list is spelled out as a vector because bare braces give the loop no
  // element type.
  for (std::vector<std::string> args : {std::vector<std::string>{"-version"},
                                        {"--version", "-f", "/nonexistent/x.kvenc"},
                                        {"-version=true"}}) {
    CliRun r = runCLI(args);  // a writer that is no console
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(r.out, kVersion);
    EXPECT_EQ(r.errOut, "");
    EXPECT_EQ(r.reads, 0);
  }
}

TEST(CLIFlags, RedirectedOutputIsRefusedBeforeAnythingIsRead) {
  // The missing file yields ErrTerminalOnly rather than an lstat error, so the console check comes
  // before file access. "-version=false" requests no version line and meets the same check.
  for (std::vector<std::string> args : {std::vector<std::string>{"--cli"},
                                        {"-f", "/nonexistent/x.kvenc"},
                                        {"-c", "abc"},
                                        {"-version=false"}}) {
    // Input is supplied so that a stray read would have something to consume and would show in the
    // count.
    CliRun r = runCLI(args, /*forceTTY=*/false, "pasted\n\npassword\n");
    ASSERT_FALSE(r.err.ok());
    EXPECT_TRUE(r.err.is(ErrTerminalOnly)) << r.err.message();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.errOut, "");
    EXPECT_EQ(r.reads, 0);
  }
}

TEST(CLIFlags, AnyArgumentWithoutSourceStartsThePaste) {
  const std::string banner =
      "=== Kavrin · 青岚密卷 (不联网 · 仅内存解密 · 显示 10 秒自动销毁) ===\n"
      "请粘贴加密密文 (以 -----END KAVRIN MESSAGE----- 结束，或单行 Base64 后按两次回车):\n";
  // None of these names a source: an empty -f counts as absent, "--" ends the flags, and parsing
  // stops at the first plain argument, so the later "-x" is not rejected.
  for (std::vector<std::string> args : {std::vector<std::string>{"--cli"},
                                        {"-cli=false"},
                                        {"msg.kvenc"},
                                        {"-f", ""},
                                        {"--", "-f", "x.kvenc"},
                                        {"msg.kvenc", "-x"}}) {
    CliRun r = runCLI(args, /*forceTTY=*/true, "");
    ASSERT_FALSE(r.err.ok()) << args[0];
    // The empty input ends the paste at once, after the banner is already out.
    EXPECT_TRUE(r.err.is(ErrEmptyCiphertext)) << args[0] << ": " << r.err.message();
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.errOut, "");
  }
}

TEST(CLIFlags, FileTakesPrecedenceOverText) {
  // The -c text comes first and is invalid, yet the error concerns the file, so order on the
  // command line does not matter.
  CliRun r = runCLI({"-c", "not base64 at all", "-f", "/nonexistent/dir/x.kvenc"}, true);
  ASSERT_FALSE(r.err.ok());
  // Only the prefix is checked, leaving the system's own error wording open.
  EXPECT_EQ(r.err.message().rfind("lstat /nonexistent/dir/x.kvenc: ", 0), 0u) << r.err.message();
  EXPECT_EQ(r.reads, 0);
}

}  // namespace
}  // namespace decapp
