// The Windows shell's lock-down: everything the page does not use is off
// (developer tools, dialogs, autofill, accelerators, swipes, drops), and the
// view may go nowhere but the page: navigation elsewhere, new windows,
// permissions, downloads and external schemes are refused.
#pragma once

#include "desktop/shell.h"
#include "desktop/webview2/com.h"

namespace desktop::webview2 {

void lockDown(const wv2::Com<ICoreWebView2>& view,
              const wv2::Com<ICoreWebView2Controller>& controller, const ShellSettings& shell);
void refuseEverythingElse(const wv2::Com<ICoreWebView2>& view);

}  // namespace desktop::webview2
