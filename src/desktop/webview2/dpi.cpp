/*
 * Scales a client size given at 96 DPI to the window's DPI and adds its frame, looking up the
 * per-DPI calls at run time so the program still starts where user32.dll lacks them.
 */
#include "desktop/webview2/dpi.h"

namespace desktop::webview2 {

UINT windowDpi(HWND window) {
  using GetDpiFn = UINT(WINAPI*)(HWND);
  static const auto fn = reinterpret_cast<GetDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  // 0 means a missing export or a rejected handle; both end as 96.
  const UINT dpi = fn != nullptr ? fn(window) : 0;
  return dpi != 0 ? dpi : kDefaultDpi;
}

SIZE outerSize(HWND window, int width, int height) {
  const UINT dpi = windowDpi(window);
  // At 144 DPI a width of 800 becomes 1200.
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), kDefaultDpi),
         MulDiv(height, static_cast<int>(dpi), kDefaultDpi)};
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = reinterpret_cast<AdjustFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  // FALSE in both calls leaves out any menu bar's height.
  if (adjust != nullptr) {
    adjust(&r, style, FALSE, exStyle, dpi);
  } else {
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  }
  // The frame moves left and top below zero, so right and bottom alone would fall short.
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace desktop::webview2
