// The Windows platform files: path cleaning, which paths count as a plain file
// on disk, file identity, paths past 260 characters, the console test on
// handles that are not consoles, the console modes of the password read, the
// erasing of a console without terminal sequences, the timers and the wait
// for the first event.
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "decapp/buffered_reader.h"
#include "decapp/platform/console.h"
#include "decapp/platform/events.h"
#include "decapp/platform/files.h"
#include "decapp/terminal_input.h"
#include "support/temp_dir.h"
#include "test_streams.h"

namespace decapp {
namespace {

using WindowsFiles = testsupport::TempDirTest;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Both separators; drives, UNC shares and literal paths keep their start,
// and ".." never climbs above it.
TEST(WindowsPaths, CleaningKeepsDrivesSharesAndLiteralPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:/../x", "C:\\x"},
      {"C:\\a\\..\\..\\b/./c", "C:\\b\\c"},
      {"c:a\\..\\..\\b", "c:..\\b"},
      {"C:", "C:"},
      {"//srv/share/x", "\\\\srv\\share\\x"},
      {"\\\\srv\\share\\..\\..\\x", "\\\\srv\\share\\x"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
      {"\\\\.\\pipe\\p", "\\\\.\\pipe\\p"},
      {"/../a//b\\", "\\a\\b"},
      {"a/./b\\../c", "a\\c"},
      {"../a", "..\\a"},
      {"a/..", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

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

// A file deeper than MAX_PATH is read whatever the system's long-path
// setting; a path with ".." and "/" too, and the message quotes it as typed.
TEST_F(WindowsFiles, PathsPastMaxPathAreRead) {
  std::filesystem::path deep(dir_);
  while (deep.native().size() < 300) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  const std::string dir = deep.generic_string();
  {
    const std::wstring literal = L"\\\\?\\" + (deep / "c.kvenc").make_preferred().wstring();
    const HANDLE h = CreateFileW(literal.c_str(),
                                 GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(h, "long", 4, &wrote, nullptr);
    CloseHandle(h);
  }
  const std::string typed = dir + "/x/../c.kvenc";
  auto bytes = readBoundedFile(typed, 1024);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(std::string(bytes->span().begin(), bytes->span().end()), "long");

  auto missing = readBoundedFile(dir + "/x/../missing.kvenc", 1024);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find(dir + "/x/../missing.kvenc"), std::string::npos)
      << missing.error().message();
}

// The program's console: the one it was started with, or a new one. Wine
// without a display gives a console only to a program started on a terminal
// (the Windows tests run these through a pseudo-terminal too).
class WindowsConsoleModes : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocConsole();  // fails, harmlessly, when there is one already
    in_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (in_ == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console here";
    ASSERT_TRUE(GetConsoleMode(in_, &saved_));
  }
  void TearDown() override {
    if (in_ != INVALID_HANDLE_VALUE) {
      SetConsoleMode(in_, saved_);
      CloseHandle(in_);
    }
  }
  // Queues the keys of the text as if typed.
  void type(const std::wstring& text) const {
    std::vector<INPUT_RECORD> keys;
    for (wchar_t c : text) {
      for (BOOL down : {TRUE, FALSE}) {
        INPUT_RECORD r{};
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent.bKeyDown = down;
        r.Event.KeyEvent.wRepeatCount = 1;
        r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
        r.Event.KeyEvent.uChar.UnicodeChar = c;
        keys.push_back(r);
      }
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(in_, keys.data(), static_cast<DWORD>(keys.size()), &written));
    ASSERT_EQ(written, keys.size());
  }

  HANDLE in_ = INVALID_HANDLE_VALUE;
  DWORD saved_ = 0;
};

// Records the console's input mode at every write.
class ModeRecordingWriter final : public Writer {
 public:
  explicit ModeRecordingWriter(HANDLE console) : console_(console) {}
  WriteResult write(std::span<const uint8_t> bytes) override {
    DWORD mode = 0;
    GetConsoleMode(console_, &mode);
    writes.emplace_back(std::string(bytes.begin(), bytes.end()), mode);
    return {bytes.size(), {}};
  }
  std::vector<std::pair<std::string, DWORD>> writes;

 private:
  HANDLE console_;
};

// The prompt is written once echo, line editing and virtual-terminal input
// are off (keys typed at it never show, and an arrow key does not arrive as
// ESC [ A); the console's mode comes back afterwards, also when it fails.
TEST_F(WindowsConsoleModes, PasswordPromptFollowsTheModeChangeAndTheModeComesBack) {
  constexpr DWORD kVirtualTerminalInput = 0x0200;
  const DWORD cooked =
      ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | kVirtualTerminalInput;
  ASSERT_TRUE(SetConsoleMode(in_, cooked)) << GetLastError();
  DWORD start = 0;
  ASSERT_TRUE(GetConsoleMode(in_, &start));
  ASSERT_TRUE(FlushConsoleInputBuffer(in_));
  type(L"pw密\r");

  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), in_, GetCurrentProcess(), &dup, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(dup), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  testutil::TextReader empty("");
  BufferedReader lines(empty);
  ModeRecordingWriter out(in_);
  auto pw = readPassword(lines, out, true, fd);
  ASSERT_TRUE(pw) << pw.error().message();
  EXPECT_EQ(std::string(pw->span().begin(), pw->span().end()), "pw密");

  ASSERT_EQ(out.writes.size(), 2u);
  EXPECT_EQ(out.writes[0].first, "请输入传递解密密码: ");
  const DWORD atPrompt = out.writes[0].second;
  EXPECT_EQ(atPrompt & (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | kVirtualTerminalInput), 0u)
      << std::hex << atPrompt;
  EXPECT_NE(atPrompt & ENABLE_PROCESSED_INPUT, 0u);
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(in_, &after));
  EXPECT_EQ(after, start);

  // Ctrl+Z on an empty line: the read fails, and the mode still comes back.
  type(std::wstring(1, wchar_t{0x1A}));
  auto none = readPassword(lines, out, true, fd);
  EXPECT_FALSE(none);
  ASSERT_TRUE(GetConsoleMode(in_, &after));
  EXPECT_EQ(after, start);
  _close(fd);
}

// Without terminal sequences the whole screen buffer (the scroll-back
// included) is erased through the console's functions.
TEST_F(WindowsConsoleModes, EraseBlanksTheWholeBufferAndPutsTheCursorHome) {
  const HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(buffer, INVALID_HANDLE_VALUE) << GetLastError();
  const SHORT width = 80;
  const SHORT height = 500;
  SetConsoleScreenBufferSize(buffer, COORD{width, height});
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer, &info));
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const WORD plain = info.wAttributes;
  DWORD n = 0;
  for (SHORT row : {SHORT{0}, SHORT(info.dwSize.Y / 2), SHORT(info.dwSize.Y - 1)}) {
    const std::wstring secret = L"secret 明文";
    ASSERT_TRUE(WriteConsoleOutputCharacterW(buffer, secret.data(),
                                             static_cast<DWORD>(secret.size()), COORD{3, row}, &n));
    ASSERT_TRUE(FillConsoleOutputAttribute(buffer, FOREGROUND_RED | BACKGROUND_BLUE, 10,
                                           COORD{3, row}, &n));
  }
  ASSERT_TRUE(SetConsoleCursorPosition(buffer, COORD{5, SHORT(info.dwSize.Y - 1)}));

  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(buffer), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(platform::eraseConsoleBuffer(fd));

  std::wstring text(cells, L'?');
  std::vector<WORD> colours(cells, 0);
  ASSERT_TRUE(ReadConsoleOutputCharacterW(buffer, text.data(), cells, COORD{0, 0}, &n));
  EXPECT_EQ(n, cells);
  EXPECT_EQ(text, std::wstring(cells, L' '));
  ASSERT_TRUE(ReadConsoleOutputAttribute(buffer, colours.data(), cells, COORD{0, 0}, &n));
  EXPECT_EQ(std::count(colours.begin(), colours.end(), plain), static_cast<std::ptrdiff_t>(cells));
  ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer, &info));
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  EXPECT_EQ(info.dwCursorPosition.Y, 0);
  _close(fd);

  // Not a console: nothing to erase this way.
  EXPECT_FALSE(platform::eraseConsoleBuffer(-1));
}

TEST_F(WindowsConsoleModes, ColumnsAreTheWindowsNotTheBuffers) {
  // A buffer wider than its window scrolls sideways: a line is as long as the
  // window shows.
  const HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(buffer, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(SetConsoleScreenBufferSize(buffer, COORD{200, 300})) << GetLastError();
  const SMALL_RECT window{0, 0, 49, 19};
  ASSERT_TRUE(SetConsoleWindowInfo(buffer, TRUE, &window)) << GetLastError();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(buffer), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::consoleColumns(fd), 50);
  _close(fd);
}

TEST(WindowsConsole, FilesAndPipesAreNotConsoles) {
  int fds[2];
  ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
  EXPECT_FALSE(platform::isConsole(fds[0]));
  EXPECT_FALSE(platform::isConsole(fds[1]));
  EXPECT_FALSE(platform::isConsole(-1));
  EXPECT_FALSE(platform::isConsole(12345));
  EXPECT_EQ(platform::consoleColumns(fds[1]), 0);
  EXPECT_EQ(platform::consoleColumns(-1), 0);

  // Bytes written to a pipe are the bytes read: no code page, no line ends.
  const std::string text = "密文\r\n\x01\xff";
  auto w = platform::writeHandle(fds[1], {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  ASSERT_TRUE(w.err.ok());
  EXPECT_EQ(w.n, text.size());
  _close(fds[1]);
  std::string got(64, '\0');
  auto r = platform::readHandle(fds[0], {reinterpret_cast<uint8_t*>(got.data()), got.size()});
  ASSERT_TRUE(r.err.ok());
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
