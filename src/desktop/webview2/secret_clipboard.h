// The clipboard as the copy button writes it: CF_UNICODETEXT beside the
// formats that keep it out of clipboard monitors, the clipboard history
// (Win+V) and the cloud clipboard.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

namespace desktop::webview2 {

inline constexpr const wchar_t* kExcludeFromMonitoringFormat =
    L"ExcludeClipboardContentFromMonitorProcessing";
inline constexpr const wchar_t* kHistoryFormat = L"CanIncludeInClipboardHistory";
inline constexpr const wchar_t* kCloudFormat = L"CanUploadToCloudClipboard";

// text is UTF-8; owner is the window that opens the clipboard. False when
// the clipboard could not be opened or refused a format. Only the clipboard
// keeps the text: the one buffer made for it is zeroed when it is refused.
bool copySecretText(HWND owner, std::span<const uint8_t> text);

}  // namespace desktop::webview2
