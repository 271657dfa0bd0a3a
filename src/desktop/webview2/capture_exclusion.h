// Keeps the window out of screen captures while a plaintext is shown:
// recorders, screen sharing and screenshots see no window at all (from
// Windows 10 2004 on) or a blank one (earlier builds, where the system takes
// the request for WDA_MONITOR).
#pragma once

#include <windows.h>

namespace desktop::webview2 {

// WDA_EXCLUDEFROMCAPTURE, which older SDK headers do not name.
inline constexpr DWORD kWdaExcludeFromCapture = 0x00000011;

// Sets the window's display affinity and reads it back; an affinity the
// system did not take falls back to WDA_MONITOR. True when the window now
// has the affinity asked for (or, excluded, at least WDA_MONITOR).
bool setCaptureExcluded(HWND window, bool excluded);

}  // namespace desktop::webview2
