// runDesktop: the program without arguments. It prepares the web view's
// private data folder, builds the run's one vault and the bridge around it,
// opens the window through a web-view shell and blocks until it closes; on
// every way out the vault is wiped and the data folder removed.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "desktop/shell.h"
#include "errs/error.h"

namespace desktop {

struct HostOptions {
  std::string tempRoot;  // where the data folder goes; empty: the system temporary directory
  std::span<const Asset> assets;                      // empty: the embedded page
  std::chrono::nanoseconds testingOnlyTimeToLive{0};  // 0: the 10 seconds of every real run
};

// Releases a console window that exists only for this process (a start from
// the file manager). Consoles of that kind exist only on Windows: elsewhere
// this does nothing.
void detachStandaloneConsole();

// The window settings the host hands the shell, without the callbacks.
ShellSettings windowSettings();

errs::Error runDesktop(Shell& shell, const HostOptions& options);
// With the platform's shell and the embedded page.
errs::Error runDesktop();

}  // namespace desktop
