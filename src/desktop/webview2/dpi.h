// Window sizes at the monitor's DPI: per-monitor where the system offers it
// (Windows 10 1607 and later), the system's otherwise.
#pragma once

#include <windows.h>

namespace desktop::webview2 {

// The DPI at which a size is given (USER_DEFAULT_SCREEN_DPI: 100 % scaling).
inline constexpr UINT kDefaultDpi = 96;

UINT windowDpi(HWND window);
// The outer size of a window whose client area is width × height at kDefaultDpi.
SIZE outerSize(HWND window, int width, int height);

}  // namespace desktop::webview2
