// The Windows web-view shell: a Win32 window hosting a WebView2 control.
#pragma once

#include <span>

#include "desktop/shell.h"

namespace desktop {

// The script that gives the page its bindings object, compiled in.
std::span<const Asset> webView2BindingsScript();

}  // namespace desktop
