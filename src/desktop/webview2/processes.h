// The runtime's processes of a run's environment: its renderers, ended after
// a wipe or an expiry, and its browser process, waited for at the end.
#pragma once

#include "desktop/webview2/com.h"

namespace desktop::webview2 {

// Ends every renderer process of env with exitCode; true when at least one was ended.
bool endRenderers(const wv2::Com<ICoreWebView2Environment>& env, UINT exitCode);
// Waits (pumping messages, a bounded time) until every browser process of
// env has ended: exited is set by the environment's report of that.
void waitForBrowserExit(const wv2::Com<ICoreWebView2Environment>& env, UINT32 browserPid,
                        const bool& exited);
// Pumps the thread's messages until flag is value, or for at most ms.
void pumpUntil(const bool& flag, bool value, DWORD ms);

}  // namespace desktop::webview2
