#include "desktop/webview2/dwm.h"

#include <string>

#include "desktop/webview2/environment.h"

namespace desktop::webview2 {
namespace {

// The build number of the running Windows, as the kernel tells it (the
// version calls of kernel32 answer as the manifest allows).
DWORD windowsBuild() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return 0;
  auto get = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get == nullptr || get(&info) != 0) return 0;
  return info.dwBuildNumber;
}

// Windows 10 draws the new caption colours only when the frame is painted
// again: an activation change, sent twice, paints it and restores the state.
void repaintFrame(HWND window) {
  if (!IsWindowVisible(window) || windowsBuild() >= kFirstWindows11Build) return;
  const bool active = GetActiveWindow() == window;
  SendMessageW(window, WM_NCACTIVATE, active ? FALSE : TRUE, 0);
  SendMessageW(window, WM_NCACTIVATE, active ? TRUE : FALSE, 0);
}

}  // namespace

bool systemPrefersDark() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS st = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return st == ERROR_SUCCESS && light == 0;
}

void setDarkTitleBar(HWND window, bool dark) {
  using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  const std::wstring path = systemFolder() + L"dwmapi.dll";
  HMODULE dwm = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dwm == nullptr) return;
  auto set = reinterpret_cast<SetAttributeFn>(
      reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  if (set != nullptr) {
    const BOOL value = dark ? TRUE : FALSE;
    if (FAILED(set(window, kDwmwaUseImmersiveDarkMode, &value, sizeof value)))
      set(window, kDwmwaUseImmersiveDarkModeBefore20H1, &value, sizeof value);
    repaintFrame(window);
  }
  FreeLibrary(dwm);
}

}  // namespace desktop::webview2
