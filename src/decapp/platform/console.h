// Console facilities that differ per operating system: the console test,
// reading a console handle directly, and holding the console in a changed
// input mode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "errs/error.h"
#include "zorerid/io.h"

namespace decapp::platform {

// Whether the OS handle is an interactive console (isatty on POSIX,
// GetConsoleMode on Windows).
bool isConsole(int handle);

// The byte that ends a line typed without echo, and the line-end byte that is
// dropped: the terminal hands Enter over as LF on POSIX, as CR on Windows.
#if defined(_WIN32)
inline constexpr uint8_t kConsoleLineEnd = '\r';
inline constexpr uint8_t kConsoleLineEndIgnored = '\n';
#else
inline constexpr uint8_t kConsoleLineEnd = '\n';
inline constexpr uint8_t kConsoleLineEndIgnored = '\r';
#endif

// How many character cells one line of the console behind the output handle
// holds (its window's width on Windows); 0 when the handle is not a console or
// does not say.
int consoleColumns(int handle);

errs::Result<int> duplicateHandle(int handle);
void closeHandle(int handle);
// One read from the handle; an interrupted read is retried. A failure reads
// "<what>: <system error text>".
zorerid::ReadResult readHandle(int handle, std::span<uint8_t> buf, std::string_view what = "read");

// Writes all of the bytes to the handle; an interrupted write is retried. A
// Windows console is given the UTF-8 text as UTF-16, so that it shows as text;
// any other handle gets the bytes unchanged.
struct HandleWrite {
  std::size_t n = 0;
  errs::Error err;
};
HandleWrite writeHandle(int handle, std::span<const uint8_t> bytes);

// The console's own editing keys; -1 when the key is switched off.
struct ConsoleKeys {
#if defined(_WIN32)
  int endOfInput = 0x1A;  // Ctrl+Z
  int erase = 0x08;
  int kill = 0x1B;  // Escape: erases the whole line
#else
  int endOfInput = 0x04;  // Ctrl+D
  int erase = 0x7F;
  int kill = 0x15;  // Ctrl+U: erases the whole line
#endif
};

// Holds a console in byte input (bytes handed over as they arrive, no echo,
// no line editing, signals still generated) and gives the previous settings
// back when destroyed. On a POSIX terminal, what was typed before it was entered
// (echoed, and cut by line mode) is discarded. While it is held, an interrupt,
// terminate, quit or hang-up signal first gives the previous settings back and
// then takes its default effect; a stop request (Ctrl+Z) gives them back before
// the process stops and sets the changed mode again when it continues. One
// guard at a time.
class ConsoleModeGuard {
 public:
  static errs::Result<std::unique_ptr<ConsoleModeGuard>> enter(int handle);
  ~ConsoleModeGuard();
  ConsoleModeGuard(const ConsoleModeGuard&) = delete;
  ConsoleModeGuard& operator=(const ConsoleModeGuard&) = delete;

  ConsoleKeys keys() const { return keys_; }

 private:
  explicit ConsoleModeGuard(ConsoleKeys keys) : keys_(keys) {}
  ConsoleKeys keys_;
};

// While it exists, the console behind the output handle interprets the
// cursor and erase sequences (virtual-terminal processing on Windows); the
// previous mode comes back when it is destroyed. Nothing to do on POSIX
// terminals, nor for a handle that is not a console.
class TerminalSequencesGuard {
 public:
  explicit TerminalSequencesGuard(std::optional<int> handle);
  ~TerminalSequencesGuard();
  TerminalSequencesGuard(const TerminalSequencesGuard&) = delete;
  TerminalSequencesGuard& operator=(const TerminalSequencesGuard&) = delete;

  // False when the handle is a console that refused to interpret the
  // sequences (a legacy Windows console): written, they would show as text.
  bool sequencesWork() const { return sequencesWork_; }

 private:
  int handle_ = -1;
  uint32_t saved_ = 0;
  bool changed_ = false;
  bool sequencesWork_ = true;
};

// Erases the whole screen buffer of the console behind the output handle,
// scroll-back included, to blanks in the buffer's current colours and puts the
// cursor at the top left, through the console's own functions. The way to
// erase a console that does not interpret the sequences. False when it could
// not be done (always on POSIX, where terminals take the sequences).
bool eraseConsoleBuffer(int handle);

}  // namespace decapp::platform
