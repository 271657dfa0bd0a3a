// The window's frame as the Desktop Window Manager draws it, and the user's
// theme choice. dwmapi.dll is loaded from System32 when needed (not
// imported), so the .exe starts where it is missing.
#pragma once

#include <windows.h>

namespace desktop::webview2 {

// DWMWA_USE_IMMERSIVE_DARK_MODE: this value since Windows 10 20H1 (build
// 19041); the one before it on earlier Windows 10 builds, where the SDK's
// headers do not name it.
inline constexpr DWORD kDwmwaUseImmersiveDarkMode = 20;
inline constexpr DWORD kDwmwaUseImmersiveDarkModeBefore20H1 = 19;
// The first build of Windows 11: before it, a shown window's caption keeps
// its old colours after the attribute changes until its frame is repainted.
inline constexpr DWORD kFirstWindows11Build = 22000;

// Whether the user's apps use the dark theme (Settings > Personalisation > Colours).
bool systemPrefersDark();
// Dark or light caption; on Windows 10 a shown window's frame is repainted
// for it (its activation state kept).
void setDarkTitleBar(HWND window, bool dark);

}  // namespace desktop::webview2
