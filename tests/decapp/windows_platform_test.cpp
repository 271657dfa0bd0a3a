// The Windows platform files: which paths count as a plain file on disk, file
// identity, the console test on handles that are not consoles, the timers and
// the wait for the first event.
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <chrono>
#include <string>
#include <vector>

#include "decapp/platform/console.h"
#include "decapp/platform/events.h"
#include "decapp/platform/files.h"
#include "decapp/terminal_input.h"
#include "support/temp_dir.h"

namespace decapp {
namespace {

using WindowsFiles = testsupport::TempDirTest;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST_F(WindowsFiles, PlainFileIsReadAndKnownByVolumeAndIndex) {
  const std::string path = writeFile("c.kvenc", "container bytes");
  auto entry = platform::lstatPath(path, path);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_TRUE(entry->isRegular);
  EXPECT_EQ(entry->size, 15);
  auto file = platform::ReadOnlyFile::open(path, path);
  ASSERT_TRUE(file) << file.error().message();
  auto info = file->stat();
  ASSERT_TRUE(info);
  EXPECT_TRUE(platform::sameFile(*entry, *info));

  const std::string other = writeFile("d.kvenc", "container bytes");
  auto otherInfo = platform::lstatPath(other, other);
  ASSERT_TRUE(otherInfo);
  EXPECT_FALSE(platform::sameFile(*entry, *otherInfo));

  auto bytes = readBoundedFile(path, 1024);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(std::string(bytes->span().begin(), bytes->span().end()), "container bytes");
}

// Everything that is not a plain file on disk is refused with an error value.
TEST_F(WindowsFiles, DirectoriesLinksDevicesAndPipesAreRefused) {
  const std::string target = writeFile("target.kvenc", "x");
  std::vector<std::string> refused = {dir_, "NUL", "CON", dir_ + "/missing.kvenc"};

  const std::string link = dir_ + "/link.kvenc";
  if (CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), 0)) {
    refused.push_back(link);
  } else {
    ADD_FAILURE() << "cannot make a symbolic link here (" << GetLastError() << ")";
  }

  const std::string pipeName = "\\\\.\\pipe\\kavrin-dec-test-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(wide(pipeName).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  refused.push_back(pipeName);

  for (const std::string& path : refused) {
    auto r = readBoundedFile(path, 1024);
    EXPECT_FALSE(r) << path << " was read";
  }
  CloseHandle(pipe);
}

TEST(WindowsConsole, FilesAndPipesAreNotConsoles) {
  int fds[2];
  ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
  EXPECT_FALSE(platform::isConsole(fds[0]));
  EXPECT_FALSE(platform::isConsole(fds[1]));
  EXPECT_FALSE(platform::isConsole(-1));
  EXPECT_FALSE(platform::isConsole(12345));

  // Bytes written to a pipe are the bytes read: no code page, no line ends.
  const std::string text = "密文\r\n\x01\xff";
  auto w = platform::writeHandle(fds[1], {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  ASSERT_FALSE(w.err);
  EXPECT_EQ(w.n, text.size());
  _close(fds[1]);
  std::string got(64, '\0');
  auto r = platform::readHandle(fds[0], {reinterpret_cast<uint8_t*>(got.data()), got.size()});
  ASSERT_FALSE(r.err);
  EXPECT_EQ(got.substr(0, r.n), text);
  auto end = platform::readHandle(fds[0], {reinterpret_cast<uint8_t*>(got.data()), got.size()});
  EXPECT_TRUE(end.eof);
  _close(fds[0]);
}

TEST(WindowsEvents, OneShotEndsTheWaitAfterTheTicks) {
  using namespace std::chrono_literals;
  auto ticker = platform::Timer::startTicker(20ms);
  ASSERT_TRUE(ticker);
  auto once = platform::Timer::startOneShot(150ms);
  ASSERT_TRUE(once);
  auto notifier = platform::InterruptNotifier::start();
  ASSERT_TRUE(notifier);
  // Only one notifier at a time.
  EXPECT_FALSE(platform::InterruptNotifier::start());

  std::vector<platform::Waitable*> sources{ticker->get(), once->get(), notifier->get()};
  const auto start = std::chrono::steady_clock::now();
  int ticks = 0;
  for (;;) {
    auto which = platform::waitFirst(sources);
    ASSERT_TRUE(which);
    ASSERT_NE(*which, 2u) << "no interrupt was sent";
    if (*which == 1) break;
    sources[0]->consume();
    ++ticks;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
  EXPECT_GE(ticks, 2);
}

}  // namespace
}  // namespace decapp
