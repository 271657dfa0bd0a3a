// Console facilities that differ per operating system.
#pragma once

namespace decapp::platform {

// Whether the OS handle is an interactive console (isatty on POSIX,
// GetConsoleMode on Windows).
bool isConsole(int handle);

}  // namespace decapp::platform
