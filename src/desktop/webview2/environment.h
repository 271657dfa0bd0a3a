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

using CompareVersionsFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, int*);

// The loader's entry points: the environment's creation, and its comparison
// of two runtime versions (channel names and all).
struct Loader {
  CreateEnvironmentFn create = nullptr;
  CompareVersionsFn compare = nullptr;
};

// The oldest runtime that honours what the environment is created with (the
// custom scheme's registration).
inline constexpr std::wstring_view kNeededRuntimeVersion = L"110.0.1587.40";

// The loader's entry points, from WebView2Loader.dll beside the .exe only.
errs::Result<Loader> loadLoader();
// The environment, created through the loader for the run's data folder;
// the calling thread's messages are pumped until it is there. Refused when
// its runtime is older than kNeededRuntimeVersion or it uses another data
// folder than ours.
errs::Result<wv2::Com<ICoreWebView2Environment>> createEnvironment(const Loader& loader,
                                                                   const ShellSettings& settings);

// The user's sentence for a failed runtime call (its own for a missing runtime).
errs::Error hresultError(std::string_view what, HRESULT hr);
// System32, with a trailing backslash; empty when unknown.
std::wstring systemFolder();
std::wstring wide(std::string_view utf8);

}  // namespace desktop::webview2
