// What the Windows shell does with the runtime's reports on its processes,
// as the page host's rules say: a renderer this shell ended for a renewal
// lets the page host renew the page; one that ended unasked is the page
// host's lost page process; one that stays unresponsive is ended, and its
// end then reports as a loss; the browser process's end wipes and fails the
// run. Nothing waits or navigates inside the runtime's handler. UI thread only.
#pragma once

#include <windows.h>

#include "desktop/backend.h"
#include "desktop/page_host.h"
#include "desktop/webview2/com.h"
#include "desktop/webview2/view.h"
#include "desktop/webview2/window.h"

namespace desktop::webview2 {

class ProcessFailures {
 public:
  // backend: where work for after the runtime's handler is posted.
  ProcessFailures(PageHost& host, PageBackend& backend, View& view, const Window& window)
      : host_(host), backend_(backend), view_(view), window_(window) {}
  ProcessFailures(const ProcessFailures&) = delete;
  ProcessFailures& operator=(const ProcessFailures&) = delete;

  // Ends the page's renderers for a renewal. True when their end will be
  // reported to the page host (by the view, or by a timer if it stays silent).
  bool endForRenewal();
  void onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  // True when id is the renewal's timer.
  bool onTimer(UINT_PTR id);

 private:
  void onUnresponsive();
  void renewalEnded();

  PageHost& host_;
  PageBackend& backend_;
  View& view_;
  const Window& window_;
  // The renderer's "unresponsive" reports in a row (the runtime repeats one
  // while the renderer stays hung), and when the last came.
  int unresponsiveReports_ = 0;
  ULONGLONG lastUnresponsiveMs_ = 0;
};

}  // namespace desktop::webview2
