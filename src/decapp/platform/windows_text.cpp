/*
 * Converts between the UTF-16 of Windows calls and the program's UTF-8, and turns system error
 * codes into errors. Both conversions call the system twice, first to measure and then to fill a
 * string of that size; the system's error text passes through toUtf8.
 */
#include "decapp/platform/windows_text.h"

namespace decapp::platform {

std::string toUtf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With -1 as the length, n counts the closing NUL: "abc" gives 4, an empty text 1 and a failed
  // call 0.
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the NUL
  return out;
}

errs::Result<std::wstring> toWide(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return errs::fail(errs::Error::plain("text holds a NUL character"));
  }
  // Windows rejects a zero length, which would be reported below as invalid UTF-8.
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return errs::fail(errs::Error::plain("text is not valid UTF-8"));
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

errs::Error windowsError(std::string_view what, DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates buf, which LocalFree releases; inserts such as %1 stay as they are, since
  // no arguments are passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) text = toUtf8(buf);
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' ||
                           text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return errs::Error::plain(std::string(what) + ": " + text);
}

}  // namespace decapp::platform
