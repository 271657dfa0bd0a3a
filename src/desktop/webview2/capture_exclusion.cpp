/*
 * Turns a window's exclusion from screen captures on or off through its display affinity.
 */
#include "desktop/webview2/capture_exclusion.h"

namespace desktop::webview2 {
namespace {

bool affinityIs(HWND window, DWORD want) {
  DWORD now = WDA_NONE;
  return GetWindowDisplayAffinity(window, &now) != FALSE && now == want;
}

}  // namespace

bool setCaptureExcluded(HWND window, bool excluded) {
  if (window == nullptr) return false;
  if (!excluded) return SetWindowDisplayAffinity(window, WDA_NONE) != FALSE;
  // Success counts only if the affinity reads back as set; otherwise WDA_MONITOR is tried, which
  // leaves the window blank in captures.
  if (SetWindowDisplayAffinity(window, kWdaExcludeFromCapture) != FALSE &&
      affinityIs(window, kWdaExcludeFromCapture))
    return true;
  return SetWindowDisplayAffinity(window, WDA_MONITOR) != FALSE && affinityIs(window, WDA_MONITOR);
}

}  // namespace desktop::webview2
