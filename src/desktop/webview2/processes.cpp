#include "desktop/webview2/processes.h"

#include <algorithm>

namespace desktop::webview2 {
namespace {

// How long the shutdown waits for the browser process to let go of the data folder.
constexpr DWORD kBrowserExitWaitMs = 10000;
// How long, once the browser process itself has ended, for the report that
// its children have.
constexpr DWORD kAfterBrowserExitWaitMs = 5000;

}  // namespace

// Ends every renderer process of this environment, which holds this one
// view only and a data folder of its own: what the page held (the shown
// plaintext, the typed password, the strings made from them) goes with them.
// True when at least one was ended.
bool endRenderers(const wv2::Com<ICoreWebView2Environment>& env, UINT exitCode) {
  auto env8 = wv2::as<ICoreWebView2Environment8>(env);
  if (!env8) return false;
  wv2::Com<ICoreWebView2ProcessInfoCollection> infos;
  if (FAILED(env8->GetProcessInfos(infos.put())) || !infos) return false;
  UINT32 count = 0;
  if (FAILED(infos->get_Count(&count))) return false;
  bool ended = false;
  for (UINT32 i = 0; i < count; ++i) {
    wv2::Com<ICoreWebView2ProcessInfo> info;
    if (FAILED(infos->GetValueAtIndex(i, info.put())) || !info) continue;
    COREWEBVIEW2_PROCESS_KIND kind = COREWEBVIEW2_PROCESS_KIND_BROWSER;
    INT32 pid = 0;
    if (FAILED(info->get_Kind(&kind)) || FAILED(info->get_ProcessId(&pid))) continue;
    if (kind != COREWEBVIEW2_PROCESS_KIND_RENDERER || pid <= 0) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) continue;
    if (TerminateProcess(process, exitCode)) ended = true;
    CloseHandle(process);
  }
  return ended;
}

void pumpUntil(const bool& flag, bool value, DWORD ms) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  while (flag != value) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void waitForBrowserExit(const wv2::Com<ICoreWebView2Environment>& env, UINT32 browserPid,
                        const bool& exited) {
  // The environment's BrowserProcessExited comes once every browser process
  // has ended; older runtimes lack it, and then the browser process's own
  // end is what is waited for.
  const bool hasEvent = static_cast<bool>(wv2::as<ICoreWebView2Environment5>(env));
  HANDLE process = browserPid != 0 ? OpenProcess(SYNCHRONIZE, FALSE, browserPid) : nullptr;
  bool processGone = process == nullptr;
  ULONGLONG deadline = GetTickCount64() + kBrowserExitWaitMs;
  while (!exited && !(processGone && !hasEvent)) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    const DWORD count = processGone ? 0 : 1;
    const DWORD r = MsgWaitForMultipleObjects(count, &process, FALSE,
                                              static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    if (count == 1 && r == WAIT_OBJECT_0) {
      processGone = true;
      // The event follows once its children have ended too.
      deadline = std::min(deadline, GetTickCount64() + kAfterBrowserExitWaitMs);
      continue;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (process != nullptr) CloseHandle(process);
}

}  // namespace desktop::webview2
