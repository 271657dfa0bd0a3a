/*
 * Takes the view through its life: openEnvironment makes the environment, create asks for a
 * controller in it, and onController stores what arrives and has configure set the view up. The
 * controller and the script registration complete later, through the UI thread's messages, so the
 * page is shown from the last completion and not from create. closing_ is read again in those
 * callbacks and in the calls that navigate or send, since a close can begin between any two
 * messages. release undoes it all, the environment last.
 */
#include "desktop/webview2/view.h"

#include <utility>

#include "decapp/platform/windows_text.h"
#include "desktop/bindings_script.h"
#include "desktop/webview2/bindings.h"
#include "desktop/webview2/lockdown.h"
#include "desktop/webview2/page_messages.h"
#include "desktop/webview2/processes.h"

namespace desktop::webview2 {
namespace {

using wv2::as;
using wv2::callback;
using wv2::Com;

// How long a close waits for a view still being made.
constexpr DWORD kPendingViewWaitMs = 5000;

}  // namespace

// Must succeed before create, which uses env_ unchecked. The exit is watched from here, before
// create asks the environment for a controller.
errs::Error View::openEnvironment(const Loader& loader) {
  auto environment = createEnvironment(loader, settings_);
  if (!environment) return environment.error();
  env_ = std::move(*environment);
  watchBrowserExit();
  return {};
}

// Without ICoreWebView2Environment5, or when the handler is refused, browserExited_ stays false
// and browserExitToken_ stays empty, so release has no handler to remove.
void View::watchBrowserExit() {
  auto env5 = as<ICoreWebView2Environment5>(env_);
  if (!env5) return;
  EventRegistrationToken token{};
  const HRESULT added = env5->add_BrowserProcessExited(
      callback<ICoreWebView2BrowserProcessExitedEventHandler>(
          [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
            browserExited_ = true;
            return S_OK;
          })
          .get(),
      &token);
  if (SUCCEEDED(added)) browserExitToken_ = token;
}

void View::create(HWND parent) {
  parent_ = parent;
  const HRESULT hr = env_->CreateCoreWebView2Controller(
      parent, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  [this](HRESULT r, ICoreWebView2Controller* c) { return onController(r, c); })
                  .get());
  if (FAILED(hr)) {
    host_.fail(hresultError("无法创建 WebView2 视图", hr));
  } else {
    // Set after the call has returned: the completion comes by a later message, so onController
    // cannot have cleared it already.
    controllerPending_ = true;
  }
}

// Failures go to host_.fail and the runtime is told S_OK on every path. Clearing
// controllerPending_ first is what ends release's wait when this runs inside its message pump.
HRESULT View::onController(HRESULT result, ICoreWebView2Controller* controller) {
  controllerPending_ = false;
  if (closing_) {
    // Closed while the view was being made: an abort is the close's own
    // doing, and a view that arrives now is closed at once.
    if (SUCCEEDED(result) && controller != nullptr) controller->Close();
    return S_OK;
  }
  if (FAILED(result) || controller == nullptr) {
    // A success code without a controller would make an error out of S_OK, so E_FAIL takes its
    // place.
    host_.fail(hresultError("无法创建 WebView2 视图", FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  // The pointer is lent for the length of the callback; the added reference is the one controller_
  // keeps.
  controller->AddRef();
  controller_ = Com<ICoreWebView2Controller>(controller);
  controller_->get_CoreWebView2(view_.put());
  // The missing view is the test here, not the call's result. controller_ stays set, so release
  // still closes it.
  if (!view_) {
    host_.fail(errs::Error::plain("无法创建 WebView2 视图"));
    return S_OK;
  }
  // Read now because release drops view_ before it waits for this process.
  view_->get_BrowserProcessId(&browserPid_);
  configure();
  return S_OK;
}

// The order matters: the lockdown, the request handler and the refusals are in place before
// addBindings, whose completion shows the page, so the first load already meets them. That
// completion needs another turn of the message loop, so host_.started() comes before
// host_.showPage().
void View::configure() {
  lockDown(view_, controller_, settings_);
  events_.onViewLockedDown();
  answerEveryRequest();
  refuseEverythingElse(view_);
  addHandlers();
  addBindings();
  fitToParent();
  controller_->put_IsVisible(TRUE);
  focus();
  host_.started();
}

// Every request, whatever its origin or source, is answered here: the
// page's files, or a refusal. Nothing reaches the network.
void View::answerEveryRequest() {
  if (auto v22 = as<ICoreWebView2_22>(view_)) {
    v22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    view_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  EventRegistrationToken token{};
  // The event is raised for requests that match a filter, so this handler depends on the one added
  // above.
  view_->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve(env_, host_, args);
            return S_OK;
          })
          .get(),
      &token);
}

// The tokens are not kept: none of these handlers is removed singly, they end with the view.
void View::addHandlers() {
  EventRegistrationToken token{};
  view_->add_ProcessFailed(callback<ICoreWebView2ProcessFailedEventHandler>(
                               [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                 events_.onProcessFailed(args);
                                 return S_OK;
                               })
                               .get(),
                           &token);
  view_->add_SourceChanged(
      callback<ICoreWebView2SourceChangedEventHandler>([this](
                                                           ICoreWebView2*,
                                                           ICoreWebView2SourceChangedEventArgs*) {
        onSourceChanged();
        return S_OK;
      }).get(),
      &token);
  view_->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            receiveCall(host_, args);
            return S_OK;
          })
          .get(),
      &token);
}

// The page's bindings in every document; once they are in, the page is shown.
void View::addBindings() {
  const auto scripts = webView2BindingsScript();  // this shell's, then the shared part
  // settings_.bound is dereferenced unchecked; the shell's run refuses settings without it before
  // any window is made.
  const std::string source = bindingsSource(scripts[0], scripts[1], settings_.bindingName,
                                            settings_.bound->methods(), kPageAddress);
  view_->AddScriptToExecuteOnDocumentCreated(
      wide(source).c_str(),
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([this](
                                                                                     HRESULT result,
                                                                                     LPCWSTR) {
        if (FAILED(result)) {
          // Without its bindings the page cannot work: not shown at all.
          host_.fail(hresultError("无法注入页面脚本", result));
          return S_OK;
        }
        // The close may have begun, or release dropped the view, while the script was being
        // registered.
        if (view_ && !closing_) host_.showPage();
        return S_OK;
      }).get());
}

void View::onSourceChanged() {
  if (!view_ || closing_) return;
  wv2::CoString source;
  if (FAILED(view_->get_Source(source.put()))) return;
  host_.addressChanged(decapp::platform::toUtf8(std::wstring(source.view()).c_str()));
}

// Does nothing until the controller has come; configure calls it then, which makes up for the
// resizes missed. A client rectangle starts at 0,0, so a client area of 1200 by 800 gives the
// bounds 0,0,1200,800.
void View::fitToParent() {
  if (!controller_) return;
  RECT r{};
  GetClientRect(parent_, &r);
  controller_->put_Bounds(r);
}

// The runtime has to be told of the parent's moves, which accessibility and some of its dialogs
// depend on.
void View::parentMoved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void View::focus() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// A runtime without ICoreWebView2_13 has no profile to set, and keeps its own scheme. A theme
// other than Dark or Light becomes AUTO, which follows the system.
void View::setColorScheme(WindowTheme theme) {
  auto v13 = as<ICoreWebView2_13>(view_);
  if (!v13) return;
  Com<ICoreWebView2Profile> profile;
  v13->get_Profile(profile.put());
  if (!profile) return;
  profile->put_PreferredColorScheme(
      theme == WindowTheme::Dark    ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
      : theme == WindowTheme::Light ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT
                                    : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO);
}

// An address given before the view has come, or after the close began, is dropped, not kept for
// later.
void View::navigate(const std::string& address) {
  if (view_ && !closing_) view_->Navigate(wide(address).c_str());
}

void View::reload() {
  if (view_ && !closing_) view_->Reload();
}

void View::sendAnswer(ReplyTo& to, PageReply& reply) {
  // The qualified name is needed: plain sendAnswer would find this member, not the function in
  // page_messages.h.
  if (view_ && !closing_) webview2::sendAnswer(view_, host_, to, reply);
}

void View::sendEvent(std::string_view name, const std::string& jsonData) {
  if (view_ && !closing_) webview2::sendEvent(view_, name, jsonData);
}

bool View::endRenderers(UINT exitCode) {
  return view_ && !closing_ && webview2::endRenderers(env_, exitCode);
}

// beginClose has to come first: with closing_ still false, a controller arriving during the pump
// would be configured and its page shown, not closed.
void View::release() {
  // A view still being made is waited for (its window still there), and
  // closed as it arrives; the browser process ends only after that.
  if (controllerPending_) pumpUntil(controllerPending_, false, kPendingViewWaitMs);
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  // The browser process keeps files in the data folder open until it ends.
  if (env_) waitForBrowserExit(env_, browserPid_, browserExited_);
  // Removed only after the wait, which relies on this handler to set browserExited_, and before
  // env_ is let go.
  if (auto env5 = as<ICoreWebView2Environment5>(env_); env5 && browserExitToken_)
    env5->remove_BrowserProcessExited(*browserExitToken_);
  browserExitToken_.reset();
  env_.reset();
}

}  // namespace desktop::webview2
