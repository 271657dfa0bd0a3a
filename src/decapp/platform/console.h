// Console facilities that differ per operating system: the console test,
// reading a console handle directly, and holding the console in a changed
// input mode.
#pragma once

#include <cstdint>
#include <memory>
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

errs::Result<int> duplicateHandle(int handle);
void closeHandle(int handle);
// One read from the handle; an interrupted read is retried. A failure reads
// "<what>: <system error text>".
zorerid::ReadResult readHandle(int handle, std::span<uint8_t> buf, std::string_view what = "read");

// The console's own editing keys; -1 when the key is switched off.
struct ConsoleKeys {
  int endOfInput = 0x04;  // Ctrl+D
  int erase = 0x7F;
  int kill = 0x15;  // Ctrl+U: erases the whole line
};

// Holds a console in byte input (bytes handed over as they arrive, no echo,
// no line editing, signals still generated) and gives the previous settings
// back when destroyed. While it is held, an interrupt, terminate, quit or hang-up
// signal first gives the previous settings back and then takes its default
// effect; a stop request (Ctrl+Z) gives them back before the process stops and
// sets the changed mode again when it continues. One guard at a time.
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

}  // namespace decapp::platform
