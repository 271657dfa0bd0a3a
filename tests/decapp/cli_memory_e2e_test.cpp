// What the process leaves behind: the real binary decrypts a container on a
// pseudo-terminal, the display ends (time-out or Ctrl+C), and at the moment
// the process exits none of its writable memory holds the plaintext or the
// password. While the plaintext is shown, core dumps are off and the secret
// pages are locked into memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/process_memory.h"
#include "support/pty_process.h"
#include "support/sealer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using testsupport::PtyProcess;

const std::string kPasswordPrompt = "请输入传递解密密码: ";
const std::string kCountdownStart = "\r⏱ 原数据将在 ";
const std::string kCleared = "✓ 原数据已从内存与终端屏幕自动清除。";

// Any copy of 19 or more plaintext bytes holds the marker whole.
const std::string kMarker = "Mq4PLAINzX";
const std::string kPassword = "Qv8#memtest-Passw0rd!Zr2";

std::string distinctivePlaintext() {
  std::string s;
  for (int i = 0; s.size() < 3000; ++i) s += "line " + std::to_string(i) + ": " + kMarker + "\n";
  return s;
}

// The value of a /proc/<pid>/<file> line that starts with `key`.
std::string procLine(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "";
}

std::string describe(const std::vector<testsupport::MemoryHit>& hits) {
  std::map<std::string, int> byMapping;
  for (const auto& h : hits) {
    const std::string what = h.needle == kPassword ? "password" : "plaintext";
    ++byMapping[what + " in " + h.mapping];
  }
  std::ostringstream out;
  out << hits.size() << " copies:";
  for (const auto& [where, n] : byMapping) out << "\n  " << n << " x " << where;
  return out.str();
}

// LeakSanitizer stops the process's threads with ptrace at exit, which fails
// while this test is tracing it; in a sanitizer build the leak check is left
// to the other tests.
std::unique_ptr<PtyProcess> startWithoutLeakCheck(const std::vector<std::string>& args) {
#if defined(__SANITIZE_ADDRESS__)
  const char* old = std::getenv("ASAN_OPTIONS");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("ASAN_OPTIONS", (saved.empty() ? "" : saved + ":").append("detect_leaks=0").c_str(), 1);
  auto p = PtyProcess::start(args);
  if (old != nullptr) {
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  return p;
#else
  return PtyProcess::start(args);
#endif
}

struct Ending {
  const char* name;
  bool ctrlC;  // else the time-to-live runs out
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class SecretsGoneAtExit : public testsupport::TempDirTest,
                          public ::testing::WithParamInterface<Ending> {};

TEST_P(SecretsGoneAtExit, NoPlaintextOrPasswordInWritableMemory) {
  testsupport::TestingOnlyPassphraseSetup setup;
  setup.password = testsupport::bytesOf(kPassword);
  setup.memoryKiB = 8192;
  setup.threads = 2;
  const auto container =
      testsupport::TestingOnlySealPassphrase(setup, testsupport::bytesOf(distinctivePlaintext()));
  const std::string path =
      writeFile("memtest.kvenc", std::string(container.begin(), container.end()));

  auto p = startWithoutLeakCheck({"-f", path});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->waitFor(kPasswordPrompt)) << p->output();
  for (int i = 0; i < 5000 && (p->settings().c_lflag & ECHO); ++i) ::usleep(1000);
  p->type(kPassword + "\r");
  ASSERT_TRUE(p->waitFor(kCountdownStart, std::chrono::seconds(60))) << p->output();
  ASSERT_NE(p->output().find(kMarker), std::string::npos) << "plaintext not shown";

  // While the plaintext is on screen.
  std::istringstream core(procLine(p->pid(), "limits", "Max core file size"));
  std::string soft, hard;
  core >> soft >> hard;
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer turns mlock into a no-op, so only the normal build can
  // show locked pages.
  std::istringstream locked(procLine(p->pid(), "status", "VmLck:"));
  long lockedKiB = 0;
  locked >> lockedKiB;
  EXPECT_GT(lockedKiB, 0);
#endif

  auto tracer = testsupport::ExitTracer::seize(p->pid());
  ASSERT_TRUE(tracer);
  if (GetParam().ctrlC) p->type("\x03");
  ASSERT_TRUE(tracer->runToExit(std::chrono::seconds(30)));
  const auto hits = testsupport::findInWritableMemory(
      p->pid(),
      {kMarker, kPassword, testsupport::widenedLE(kMarker), testsupport::widenedLE(kPassword)});
  EXPECT_TRUE(hits.empty()) << describe(hits);
  tracer->detach();

  const testsupport::ExitStatus st = p->wait();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_NE(p->output().find(kCleared), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ending, SecretsGoneAtExit,
                         ::testing::Values(Ending{"CtrlC", true}, Ending{"TimeOut", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
