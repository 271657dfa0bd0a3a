// windows.h first: the other system headers depend on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "decapp/platform/console.h"
#include "decapp/platform/windows_text.h"
#include "securemem/wipe.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

namespace decapp::platform {
namespace {

// UTF-16 units read from or written to a console in one call.
constexpr std::size_t kConsoleUnits = 4096;

// The state a console control handler needs to give the console back. The
// handler runs on a thread of its own and can reach nothing else, hence
// file-scope; only one guard exists at a time.
std::atomic<bool> gActive{false};
std::atomic<bool> gInterrupted{false};
HANDLE gConsole = nullptr;
DWORD gSaved = 0;

BOOL WINAPI onConsoleEnd(DWORD) {
  if (gActive.load()) {
    gInterrupted.store(true);
    SetConsoleMode(gConsole, gSaved);
  }
  return FALSE;  // the next handler, in the end the default: the process ends
}

// The console delivers whole characters as UTF-16; a byte-wise reader takes
// their UTF-8 form a few bytes at a time. What did not fit waits here. There
// is one console input per process, so one carry serves every handle to it.
struct Utf8Carry {
  std::mutex mu;
  std::array<uint8_t, 16> bytes{};
  std::size_t start = 0;
  std::size_t end = 0;
};
Utf8Carry gCarry;

HANDLE osHandle(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool consoleMode(HANDLE h, DWORD* mode) {
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, mode) != 0;
}

zorerid::ReadResult readConsole(HANDLE h, std::span<uint8_t> buf, std::string_view what) {
  zorerid::ReadResult r;
  std::lock_guard lock(gCarry.mu);
  if (gCarry.start == gCarry.end) {
    std::array<wchar_t, kConsoleUnits + 1> units{};
    std::array<uint8_t, 3 * (kConsoleUnits + 1)> utf8{};
    const DWORD want = static_cast<DWORD>(std::clamp<std::size_t>(buf.size() / 3, 1, kConsoleUnits));
    DWORD got = 0;
    if (!ReadConsoleW(h, units.data(), want, &got, nullptr)) {
      r.err = windowsError(what, GetLastError());
      return r;
    }
    if (got == 0 && gInterrupted.load()) {
      // Ctrl+C: the control handler is ending the process.
      Sleep(5000);
    }
    // A pair of surrogates is converted together.
    if (got > 0 && IS_HIGH_SURROGATE(units[got - 1])) {
      DWORD more = 0;
      if (ReadConsoleW(h, units.data() + got, 1, &more, nullptr)) got += more;
    }
    const int n = got == 0 ? 0
                           : WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(got),
                                                 reinterpret_cast<char*>(utf8.data()),
                                                 static_cast<int>(utf8.size()), nullptr, nullptr);
    const std::size_t direct = std::min(buf.size(), static_cast<std::size_t>(n));
    std::memcpy(buf.data(), utf8.data(), direct);
    const std::size_t rest = static_cast<std::size_t>(n) - direct;
    std::memcpy(gCarry.bytes.data(), utf8.data() + direct, rest);
    gCarry.start = 0;
    gCarry.end = rest;
    securemem::wipe(units.data(), sizeof units);
    securemem::wipe(utf8.data(), sizeof utf8);
    r.n = direct;
    return r;
  }
  const std::size_t k = std::min(buf.size(), gCarry.end - gCarry.start);
  std::memcpy(buf.data(), gCarry.bytes.data() + gCarry.start, k);
  securemem::wipe(gCarry.bytes.data() + gCarry.start, k);
  gCarry.start += k;
  if (gCarry.start == gCarry.end) gCarry.start = gCarry.end = 0;
  r.n = k;
  return r;
}

zorerid::ReadResult readFile(HANDLE h, std::span<uint8_t> buf, std::string_view what) {
  zorerid::ReadResult r;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!ReadFile(h, buf.data(), want, &got, nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
      r.eof = true;
      return r;
    }
    r.err = windowsError(what, err);
    return r;
  }
  if (got == 0) r.eof = true;
  r.n = got;
  return r;
}

// The longest prefix of at most `limit` bytes that ends on a character
// boundary (or all of `limit` when no boundary is near: invalid input).
std::size_t wholeCharacters(std::span<const uint8_t> bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes.size();
  std::size_t end = limit;
  for (int k = 0; k < 3 && end > 0 && (bytes[end] & 0xC0) == 0x80; ++k) --end;
  return (bytes[end] & 0xC0) == 0x80 || end == 0 ? limit : end;
}

HandleWrite writeConsole(HANDLE h, std::span<const uint8_t> bytes) {
  HandleWrite r;
  std::array<wchar_t, kConsoleUnits> units{};
  while (r.n < bytes.size()) {
    const std::size_t take = wholeCharacters(bytes.subspan(r.n), kConsoleUnits);
    const int len = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes.data() + r.n),
                                        static_cast<int>(take), units.data(),
                                        static_cast<int>(units.size()));
    int done = 0;
    while (done < len) {
      DWORD wrote = 0;
      if (!WriteConsoleW(h, units.data() + done, static_cast<DWORD>(len - done), &wrote, nullptr)) {
        r.err = windowsError("write", GetLastError());
        securemem::wipe(units.data(), sizeof units);
        return r;
      }
      done += static_cast<int>(wrote);
    }
    r.n += take;
  }
  securemem::wipe(units.data(), sizeof units);
  return r;
}

}  // namespace

bool isConsole(int handle) {
  DWORD mode = 0;
  return consoleMode(osHandle(handle), &mode);
}

int consoleColumns(int handle) {
  const HANDLE h = osHandle(handle);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!consoleMode(h, &mode) || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  // The window, not the buffer: a buffer wider than its window scrolls
  // sideways, and what lies beyond the window is not seen.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 0;
}

errs::Result<int> duplicateHandle(int handle) {
  const int fd = _dup(handle);
  if (fd < 0) return errs::fail(windowsError("dup", GetLastError()));
  return fd;
}

void closeHandle(int handle) {
  if (handle >= 0) _close(handle);
}

zorerid::ReadResult readHandle(int handle, std::span<uint8_t> buf, std::string_view what) {
  if (buf.empty()) return {};
  const HANDLE h = osHandle(handle);
  if (h == INVALID_HANDLE_VALUE) {
    zorerid::ReadResult r;
    r.err = windowsError(what, ERROR_INVALID_HANDLE);
    return r;
  }
  DWORD mode = 0;
  if (consoleMode(h, &mode)) return readConsole(h, buf, what);
  return readFile(h, buf, what);
}

HandleWrite writeHandle(int handle, std::span<const uint8_t> bytes) {
  const HANDLE h = osHandle(handle);
  DWORD mode = 0;
  if (consoleMode(h, &mode)) return writeConsole(h, bytes);
  HandleWrite r;
  while (r.n < bytes.size()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - r.n, 1u << 30));
    if (!WriteFile(h, bytes.data() + r.n, want, &wrote, nullptr)) {
      r.err = windowsError("write", GetLastError());
      return r;
    }
    r.n += wrote;
  }
  return r;
}

errs::Result<std::unique_ptr<ConsoleModeGuard>> ConsoleModeGuard::enter(int handle) {
  if (gActive.load()) return errs::fail(errs::Error::plain("console mode is already changed"));
  const HANDLE h = osHandle(handle);
  DWORD saved = 0;
  if (!consoleMode(h, &saved)) return errs::fail(windowsError("GetConsoleMode", GetLastError()));
  // Ctrl+C stays with the system (processed input), never a byte read here.
  // Keys arrive as the characters they type, not as terminal sequences: with
  // virtual-terminal input an arrow key would be ESC [ A, whose ESC erases the
  // line and whose "[A" would join it.
  DWORD applied = (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                               ENABLE_VIRTUAL_TERMINAL_INPUT)) |
                  ENABLE_PROCESSED_INPUT;

  gConsole = h;
  gSaved = saved;
  gInterrupted.store(false);
  gActive.store(true);
  SetConsoleCtrlHandler(onConsoleEnd, TRUE);
  if (!SetConsoleMode(h, applied)) {
    const DWORD err = GetLastError();
    gActive.store(false);
    SetConsoleCtrlHandler(onConsoleEnd, FALSE);
    return errs::fail(windowsError("SetConsoleMode", err));
  }
  return std::unique_ptr<ConsoleModeGuard>(new ConsoleModeGuard(ConsoleKeys{}));
}

ConsoleModeGuard::~ConsoleModeGuard() {
  SetConsoleMode(gConsole, gSaved);
  gActive.store(false);
  SetConsoleCtrlHandler(onConsoleEnd, FALSE);
  gConsole = nullptr;
}

TerminalSequencesGuard::TerminalSequencesGuard(std::optional<int> handle) {
  if (!handle) return;
  DWORD mode = 0;
  const HANDLE h = osHandle(*handle);
  if (!consoleMode(h, &mode)) return;  // a file or pipe takes the bytes as they are
  const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (wanted == mode) return;
  // A legacy console (or a host older than Windows 10) refuses the mode.
  if (!SetConsoleMode(h, wanted)) {
    sequencesWork_ = false;
    return;
  }
  handle_ = *handle;
  saved_ = mode;
  changed_ = true;
  DWORD now = 0;
  sequencesWork_ = consoleMode(h, &now) && (now & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

TerminalSequencesGuard::~TerminalSequencesGuard() {
  if (changed_) SetConsoleMode(osHandle(handle_), saved_);
}

bool eraseConsoleBuffer(int handle) {
  const HANDLE h = osHandle(handle);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!consoleMode(h, &mode) || !GetConsoleScreenBufferInfo(h, &info)) return false;
  // The whole buffer, not only the window: conhost's scroll-back is the
  // part of the buffer above the window.
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home{0, 0};
  DWORD blanks = 0;
  DWORD coloured = 0;
  return FillConsoleOutputCharacterW(h, L' ', cells, home, &blanks) && blanks == cells &&
         FillConsoleOutputAttribute(h, info.wAttributes, cells, home, &coloured) &&
         SetConsoleCursorPosition(h, home);
}

}  // namespace decapp::platform
