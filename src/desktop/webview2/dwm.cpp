#include "desktop/webview2/dwm.h"

#include <string>

#include "desktop/webview2/environment.h"

namespace desktop::webview2 {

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
  }
  FreeLibrary(dwm);
}

}  // namespace desktop::webview2
