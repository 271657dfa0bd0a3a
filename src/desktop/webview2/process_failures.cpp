#include "desktop/webview2/process_failures.h"

namespace desktop::webview2 {
namespace {

using wv2::as;
using wv2::Com;

// The exit code of a renderer process this shell ends after a wipe or an
// expiry, so that the view's report of its end is told from a crash.
constexpr UINT kRenewalExitCode = 0x6B76;
// How long a renewal waits for the view to report its ended renderer before
// it reloads anyway.
constexpr UINT_PTR kRenewalTimer = 1;
constexpr UINT kRenewalWaitMs = 5000;
// A hung renderer is ended after this many "unresponsive" reports in a row,
// each within kUnresponsiveRepeatMs of the one before; its exit code tells it
// from a renewal.
constexpr int kUnresponsiveReportsToAct = 3;
constexpr ULONGLONG kUnresponsiveRepeatMs = 40000;
constexpr UINT kUnresponsiveExitCode = 0x6B75;

}  // namespace

bool ProcessFailures::endForRenewal() {
  if (!view_.endRenderers(kRenewalExitCode)) return false;
  // The view reports its renderer's end (onProcessFailed); the timer covers
  // a report that never comes.
  window_.startTimer(kRenewalTimer, kRenewalWaitMs);
  return true;
}

bool ProcessFailures::onTimer(UINT_PTR id) {
  if (id != kRenewalTimer) return false;
  window_.stopTimer(kRenewalTimer);
  if (host_.awaitingProcessEnd()) renewalEnded();
  return true;
}

// The page host loads the address the page carried, as the document it now
// is, in a renderer of its own (the old one has ended, or could not be);
// once the runtime's own handling of the ended renderer is over.
void ProcessFailures::renewalEnded() {
  window_.stopTimer(kRenewalTimer);
  host_.pageProcessEnded(ProcessEnd::Asked);
}

void ProcessFailures::onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The view is gone for good: wipe now and end the run. Its child
    // processes may outlive it: the end waits for the environment's report
    // that every one has ended (BrowserProcessExited).
    host_.shutdownNow();
    host_.fail(errs::Error::plain("WebView2 浏览器进程意外结束，明文已清除"));
    return;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) return onUnresponsive();
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return;
  unresponsiveReports_ = 0;
  if (host_.awaitingProcessEnd()) {
    // The renderer this shell ended, known by its exit code where the
    // runtime reports one.
    int exitCode = static_cast<int>(kRenewalExitCode);
    args->AddRef();
    Com<ICoreWebView2ProcessFailedEventArgs> held(args);
    if (auto a2 = as<ICoreWebView2ProcessFailedEventArgs2>(held)) a2->get_ExitCode(&exitCode);
    if (exitCode == static_cast<int>(kRenewalExitCode)) return renewalEnded();
  }
  window_.stopTimer(kRenewalTimer);
  // Not from inside the runtime's handler: the page is loaded afresh from
  // the window's own queue.
  backend_.post([this] { host_.pageProcessEnded(ProcessEnd::Unasked); });
}

// A busy machine makes a renderer late now and then; one that stays hung is
// reported again and again (about every 15 s). After several reports in a
// row its renderers are ended: the view then reports their end as a failure
// (onProcessFailed), which wipes and loads the page afresh.
void ProcessFailures::onUnresponsive() {
  const ULONGLONG now = GetTickCount64();
  if (unresponsiveReports_ > 0 && now - lastUnresponsiveMs_ > kUnresponsiveRepeatMs)
    unresponsiveReports_ = 0;  // the renderer answered in between
  lastUnresponsiveMs_ = now;
  if (++unresponsiveReports_ < kUnresponsiveReportsToAct) return;
  unresponsiveReports_ = 0;
  backend_.post([this] { view_.endRenderers(kUnresponsiveExitCode); });
}

}  // namespace desktop::webview2
