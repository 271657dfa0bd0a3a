// Windows only: UTF-8 and UTF-16 conversions and system error texts for the
// platform files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "errs/error.h"

namespace decapp::platform {

std::string toUtf8(const wchar_t* text);
// Fails on text that is not valid UTF-8 or holds a NUL.
errs::Result<std::wstring> toWide(std::string_view text);
// "<what>: <system message>".
errs::Error windowsError(std::string_view what, DWORD code);

}  // namespace decapp::platform
