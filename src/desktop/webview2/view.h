// The run's web view: its environment (the runtime's browser process, waited
// for at the end), the controller made in the window, and the view locked
// down, answering every request and handing the page's calls and address
// changes to the page host. It carries out what the page host asks of the
// view (navigate, reload, answer, event, colour scheme, end the renderers),
// and does nothing more once the run is closing. UI thread only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "desktop/page_host.h"
#include "desktop/webview2/com.h"
#include "desktop/webview2/environment.h"
#include "errs/error.h"

namespace desktop::webview2 {

// What the view reports to the run, on the UI thread.
class ViewEvents {
 public:
  virtual ~ViewEvents() = default;
  // The view is made and locked down, its handlers not yet added: the
  // moment it takes the run's theme.
  virtual void onViewLockedDown() = 0;
  // A runtime process failed or a renderer is unresponsive (the runtime's
  // ProcessFailed, from inside its handler).
  virtual void onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

class View {
 public:
  View(const ShellSettings& settings, PageHost& host, ViewEvents& events)
      : settings_(settings), host_(host), events_(events) {}
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The environment for the run's data folder, its browser's end watched.
  errs::Error openEnvironment(const Loader& loader);
  // Asks for the view inside parent; when that fails, or the view comes
  // without its page, the run fails (PageHost::fail).
  void create(HWND parent);
  // From here on nothing is shown, sent or navigated; a view still coming is
  // closed as it arrives.
  void beginClose() { closing_ = true; }
  bool closing() const { return closing_; }
  // Waits (a bounded time) for a view still coming, closes the view, and
  // waits for the browser process to let go of the data folder.
  void release();

  // The parent's client area, the parent's move, the keyboard focus.
  void fitToParent();
  void parentMoved();
  void focus();
  void setColorScheme(WindowTheme theme);

  void navigate(const std::string& address);
  void reload();
  void sendAnswer(ReplyTo& to, PageReply& reply);
  void sendEvent(std::string_view name, const std::string& jsonData);
  // Ends every renderer of the environment with exitCode; false when none
  // was ended (or the view is gone or closing).
  bool endRenderers(UINT exitCode);

 private:
  void watchBrowserExit();
  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller);
  void configure();
  void answerEveryRequest();
  void addHandlers();
  void addBindings();
  void onSourceChanged();

  const ShellSettings& settings_;
  PageHost& host_;
  ViewEvents& events_;
  HWND parent_ = nullptr;
  bool closing_ = false;
  bool controllerPending_ = false;  // asked for, not yet come

  wv2::Com<ICoreWebView2Environment> env_;
  wv2::Com<ICoreWebView2Controller> controller_;
  wv2::Com<ICoreWebView2> view_;
  UINT32 browserPid_ = 0;
  bool browserExited_ = false;
  std::optional<EventRegistrationToken> browserExitToken_;
};

}  // namespace desktop::webview2
