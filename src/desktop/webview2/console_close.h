// Ctrl+C, Ctrl+Break and the console's closing close the window the normal
// way (the vault's wipe first), while a window is named.
#pragma once

#include <windows.h>

namespace desktop::webview2 {

// window: the one to close; null: none any more.
void closeOnConsoleEvents(HWND window);

}  // namespace desktop::webview2
