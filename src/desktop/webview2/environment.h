// The WebView2 environment of a run: the runtime reached through the SDK's
// loader, WebView2Loader.dll, which must sit beside kavrin-dec.exe (it is
// loaded by full path from the .exe's own folder, so the .exe itself imports
// system DLLs only and the command line runs on systems without WebView2),
// created for the run's data folder with our browser arguments and the one
// custom scheme, kavrin://app.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "desktop/shell.h"
#include "desktop/webview2/com.h"
#include "errs/error.h"

namespace desktop::webview2 {

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The loader's entry point, from WebView2Loader.dll beside the .exe only.
errs::Result<CreateEnvironmentFn> loadLoader();
// The environment, created through create; the calling thread's messages
// are pumped until it is there.
errs::Result<wv2::Com<ICoreWebView2Environment>> createEnvironment(CreateEnvironmentFn create,
                                                                   const ShellSettings& settings);

// The user's sentence for a failed runtime call (its own for a missing runtime).
errs::Error hresultError(std::string_view what, HRESULT hr);
// System32, with a trailing backslash; empty when unknown.
std::wstring systemFolder();
std::wstring wide(std::string_view utf8);

}  // namespace desktop::webview2
