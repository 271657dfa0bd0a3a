// The page's scheme and origin as the Windows shell names them to WebView2.
#pragma once

#include <string_view>

namespace desktop::webview2 {

inline constexpr std::wstring_view kScheme = L"kavrin";
inline constexpr std::wstring_view kOrigin = L"kavrin://app";  // as the page sees it
inline constexpr std::wstring_view kPageUrl = L"kavrin://app/";

}  // namespace desktop::webview2
