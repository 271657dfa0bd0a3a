#include "desktop/webview2/console_close.h"

#include <atomic>

namespace desktop::webview2 {
// The window that Ctrl+C, Ctrl+Break or the console's closing close, while it exists.
namespace {

std::atomic<HWND>& consoleCloseTarget() {
  static std::atomic<HWND> window{nullptr};
  return window;
}

BOOL WINAPI onConsoleControl(DWORD type) {
  HWND window = consoleCloseTarget().load();
  if (window == nullptr) return FALSE;
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process when this returns: the shutdown (the
    // vault's wipe first) gets the few seconds it allows.
    for (int i = 0; i < 40 && consoleCloseTarget().load() != nullptr; ++i) Sleep(100);
  }
  return TRUE;
}

}  // namespace

void closeOnConsoleEvents(HWND window) {
  consoleCloseTarget().store(window);
  SetConsoleCtrlHandler(&onConsoleControl, window != nullptr ? TRUE : FALSE);
}

}  // namespace desktop::webview2
