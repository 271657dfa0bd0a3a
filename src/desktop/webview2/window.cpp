// The Windows shell: one Win32 window holding a WebView2 control that shows
// the embedded page from the origin kavrin://app and can reach nothing else.
// It carries out the page host's decisions (page_host.h) with the view. The
// thread that calls run() is the one single-threaded COM apartment that owns
// every WebView2 object; page calls run on threads of their own, and their
// answers, events and theme changes come back to it as tasks posted to the
// window's message queue. After every wipe and expiry the page notes its
// state in its address; the renderer processes are then ended, so nothing
// the page held outlives it, and that address is loaded in a new one.
#include "desktop/webview2/bindings.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "decapp/platform/windows_text.h"
#include "desktop/bindings_script.h"
#include "desktop/page_host.h"
#include "desktop/webview2/capture_exclusion.h"
#include "desktop/webview2/com.h"
#include "desktop/webview2/console_close.h"
#include "desktop/webview2/dpi.h"
#include "desktop/webview2/dwm.h"
#include "desktop/webview2/environment.h"
#include "desktop/webview2/json_channel.h"
#include "desktop/webview2/lockdown.h"
#include "desktop/webview2/origin.h"
#include "desktop/webview2/page_messages.h"
#include "desktop/webview2/processes.h"
#include "desktop/webview2/secret_clipboard.h"
#include "desktop/webview2/ui_poster.h"

namespace desktop {
namespace {

using wv2::as;
using wv2::callback;
using wv2::Com;
using wv2::CoString;
using webview2::kOrigin;
using webview2::kPageUrl;
using webview2::wide;

constexpr UINT kWmTask = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"KavrinDecWindow";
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
// How long a close waits for a view still being made.
constexpr DWORD kPendingViewWaitMs = 5000;

class WebView2Window final : public PageBackend {
 public:
  WebView2Window(const ShellSettings& s, webview2::Loader loader)
      : settings_(s), loader_(loader), host_(s, *this) {}
  WebView2Window(const WebView2Window&) = delete;
  WebView2Window& operator=(const WebView2Window&) = delete;

  errs::Error exec();

  // PageBackend.
  void post(std::function<void()> task) override {
    if (poster_) poster_->post(std::move(task));
  }
  void flushPosted() override {
    if (poster_) poster_->close();
  }
  void load(const std::string& address) override;
  void reloadAt(const std::string& address) override;
  bool endPageProcess() override;
  void sendAnswer(ReplyTo& to, PageReply& reply) override;
  void sendEvent(std::string_view name, const std::string& jsonData) override;
  void setTheme(WindowTheme theme) override { applyTheme(theme); }
  bool copySecretText(std::span<const uint8_t> text) override {
    return window_ != nullptr && webview2::copySecretText(window_, text);
  }
  void setCaptureExcluded(bool excluded) override {
    if (window_ != nullptr) webview2::setCaptureExcluded(window_, excluded);
  }
  void close() override { closeWindow(); }

 private:
  void applyTheme(WindowTheme theme);
  static LRESULT CALLBACK windowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp);

  errs::Error createWindow();
  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller);
  void configure();
  void closeWindow();
  void resize();
  void onSourceChanged();
  void onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  void onUnresponsive();
  void reloadRenewed();
  void teardown();

  const ShellSettings& settings_;
  webview2::Loader loader_;
  HWND window_ = nullptr;
  std::unique_ptr<webview2::UiPoster> poster_;
  WindowTheme theme_ = WindowTheme::SystemDefault;
  bool closing_ = false;
  bool controllerPending_ = false;  // asked for, not yet come

  Com<ICoreWebView2Environment> env_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  UINT32 browserPid_ = 0;
  bool browserExited_ = false;
  std::optional<EventRegistrationToken> browserExitToken_;
  // The renderer's "unresponsive" reports in a row (the runtime repeats one
  // while the renderer stays hung), and when the last came.
  int unresponsiveReports_ = 0;
  ULONGLONG lastUnresponsiveMs_ = 0;

  // Last: it ends the run (its calls, its tasks) before the view's objects go.
  PageHost host_;
};

LRESULT CALLBACK WebView2Window::windowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* run = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (run == nullptr || run->window_ == nullptr) return DefWindowProcW(window, msg, wp, lp);
  return run->onMessage(msg, wp, lp);
}

LRESULT WebView2Window::onMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kWmTask:
      poster_->drain();
      return 0;
    case WM_SIZE:
      resize();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE min = webview2::outerSize(window_, settings_.minWidth, settings_.minHeight);
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = POINT{min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(window_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_TIMER:
      if (wp == kRenewalTimer) {
        KillTimer(window_, kRenewalTimer);
        if (host_.awaitingProcessEnd()) reloadRenewed();
        return 0;
      }
      break;
    case WM_SETTINGCHANGE:
      if (theme_ == WindowTheme::SystemDefault) applyTheme(theme_);
      break;
    case WM_ENDSESSION:
      // The session ends and the process with it: nothing may stay shown.
      if (wp != 0) host_.shutdownNow();
      return 0;
    case WM_CLOSE:
      closeWindow();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, msg, wp, lp);
}

void WebView2Window::closeWindow() {
  if (closing_) return;
  closing_ = true;
  host_.closing();
  ShowWindow(window_, SW_HIDE);
  PostQuitMessage(0);
}

void WebView2Window::resize() {
  if (!controller_) return;
  RECT r{};
  GetClientRect(window_, &r);
  controller_->put_Bounds(r);
}

errs::Error WebView2Window::createWindow() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WebView2Window::windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
  wc.hbrBackground = CreateSolidBrush(RGB(settings_.background.r, settings_.background.g, settings_.background.b));
  wc.lpszClassName = kWindowClass;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return decapp::platform::windowsError("无法注册窗口类", GetLastError());

  const std::wstring title = wide(settings_.title);
  HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                nullptr, nullptr, wc.hInstance, this);
  if (window == nullptr) return decapp::platform::windowsError("无法创建窗口", GetLastError());
  window_ = window;
  poster_ = std::make_unique<webview2::UiPoster>(window_, kWmTask);

  // Sized for its monitor's DPI and centred in that monitor's work area.
  const SIZE size = webview2::outerSize(window_, settings_.width, settings_.height);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &mi);
  const RECT& wa = mi.rcWork;
  const int x = wa.left + std::max<int>(0, (wa.right - wa.left - size.cx) / 2);
  const int y = wa.top + std::max<int>(0, (wa.bottom - wa.top - size.cy) / 2);
  SetWindowPos(window_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  applyTheme(settings_.initialTheme);
  webview2::closeOnConsoleEvents(window_);
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  return {};
}

errs::Error WebView2Window::exec() {
  auto environment = webview2::createEnvironment(loader_, settings_);
  if (!environment) return environment.error();
  env_ = std::move(*environment);
  if (auto env5 = as<ICoreWebView2Environment5>(env_)) {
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
  if (errs::Error e = createWindow(); !e.ok()) {
    teardown();
    return e;
  }
  HRESULT hr = env_->CreateCoreWebView2Controller(
      window_, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                   [this](HRESULT r, ICoreWebView2Controller* c) { return onController(r, c); })
                   .get());
  if (FAILED(hr)) {
    host_.fail(webview2::hresultError("无法创建 WebView2 视图", hr));
  } else {
    controllerPending_ = true;
  }

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  teardown();
  return host_.failure();
}

HRESULT WebView2Window::onController(HRESULT result, ICoreWebView2Controller* controller) {
  controllerPending_ = false;
  if (closing_) {
    // Closed while the view was being made: an abort is the close's own
    // doing, and a view that arrives now is closed at once.
    if (SUCCEEDED(result) && controller != nullptr) controller->Close();
    return S_OK;
  }
  if (FAILED(result) || controller == nullptr) {
    host_.fail(webview2::hresultError("无法创建 WebView2 视图", FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  controller->AddRef();
  controller_ = Com<ICoreWebView2Controller>(controller);
  controller_->get_CoreWebView2(view_.put());
  if (!view_) {
    host_.fail(errs::Error::plain("无法创建 WebView2 视图"));
    return S_OK;
  }
  view_->get_BrowserProcessId(&browserPid_);
  configure();
  return S_OK;
}

void WebView2Window::configure() {
  webview2::lockDown(view_, controller_, settings_);
  applyTheme(theme_);

  EventRegistrationToken token{};
  // Every request, whatever its origin or source, is answered here: the
  // page's files, or a refusal. Nothing reaches the network.
  if (auto v22 = as<ICoreWebView2_22>(view_)) {
    v22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    view_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  view_->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            webview2::serve(env_, host_, args);
            return S_OK;
          })
          .get(),
      &token);
  webview2::refuseEverythingElse(view_);
  view_->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            onProcessFailed(args);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_SourceChanged(callback<ICoreWebView2SourceChangedEventHandler>(
                               [this](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) {
                                 onSourceChanged();
                                 return S_OK;
                               })
                               .get(),
                           &token);
  view_->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            webview2::receiveCall(host_, args);
            return S_OK;
          })
          .get(),
      &token);

  const auto scripts = webView2BindingsScript();  // this shell's, then the shared part
  const std::string source =
      bindingsSource(scripts[0], scripts[1], settings_.bindingName, settings_.bound->methods(), kPageAddress);
  view_->AddScriptToExecuteOnDocumentCreated(
      wide(source).c_str(),
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [this](HRESULT result, LPCWSTR) {
            if (FAILED(result)) {
              // Without its bindings the page cannot work: not shown at all.
              host_.fail(webview2::hresultError("无法注入页面脚本", result));
              return S_OK;
            }
            if (view_ && !closing_) host_.showPage();
            return S_OK;
          })
          .get());

  resize();
  controller_->put_IsVisible(TRUE);
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  host_.started();
}

void WebView2Window::sendAnswer(ReplyTo& to, PageReply& reply) {
  if (view_ && !closing_) webview2::sendAnswer(view_, host_, to, reply);
}

void WebView2Window::sendEvent(std::string_view name, const std::string& jsonData) {
  if (view_ && !closing_) webview2::sendEvent(view_, name, jsonData);
}

void WebView2Window::applyTheme(WindowTheme theme) {
  theme_ = theme;
  const bool dark =
      theme == WindowTheme::Dark || (theme == WindowTheme::SystemDefault && webview2::systemPrefersDark());
  webview2::setDarkTitleBar(window_, dark);
  if (auto v13 = as<ICoreWebView2_13>(view_)) {
    Com<ICoreWebView2Profile> profile;
    v13->get_Profile(profile.put());
    if (profile) {
      profile->put_PreferredColorScheme(theme == WindowTheme::Dark    ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                        : theme == WindowTheme::Light ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT
                                                                      : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO);
    }
  }
}

void WebView2Window::onSourceChanged() {
  if (!view_ || closing_) return;
  CoString source;
  if (FAILED(view_->get_Source(source.put()))) return;
  host_.addressChanged(decapp::platform::toUtf8(std::wstring(source.view()).c_str()));
}

void WebView2Window::load(const std::string& address) {
  if (view_ && !closing_) view_->Navigate(wide(address).c_str());
}

// The view shows address already: a reload makes it a new document.
void WebView2Window::reloadAt(const std::string&) {
  if (view_ && !closing_) view_->Reload();
}

bool WebView2Window::endPageProcess() {
  if (!view_ || closing_ || !webview2::endRenderers(env_, kRenewalExitCode)) return false;
  // The view reports its renderer's end (onProcessFailed); the timer covers
  // a report that never comes.
  SetTimer(window_, kRenewalTimer, kRenewalWaitMs, nullptr);
  return true;
}

// Loads the address the page carried, as the document it now is, in a
// renderer of its own (the old one has ended, or could not be); once the
// runtime's own handling of the ended renderer is over.
void WebView2Window::reloadRenewed() {
  KillTimer(window_, kRenewalTimer);
  host_.pageProcessEnded(ProcessEnd::Asked);
}

void WebView2Window::onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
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
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
    return onUnresponsive();
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return;
  unresponsiveReports_ = 0;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && host_.awaitingProcessEnd()) {
    // The renderer this shell ended, known by its exit code where the
    // runtime reports one.
    int exitCode = static_cast<int>(kRenewalExitCode);
    args->AddRef();
    Com<ICoreWebView2ProcessFailedEventArgs> held(args);
    if (auto a2 = as<ICoreWebView2ProcessFailedEventArgs2>(held)) a2->get_ExitCode(&exitCode);
    if (exitCode == static_cast<int>(kRenewalExitCode)) return reloadRenewed();
  }
  KillTimer(window_, kRenewalTimer);
  // Not from inside the runtime's handler: the page is loaded afresh from
  // the window's own queue.
  post([this] { host_.pageProcessEnded(ProcessEnd::Unasked); });
}

// A busy machine makes a renderer late now and then; one that stays hung is
// reported again and again (about every 15 s). After several reports in a
// row its renderers are ended: the view then reports their end as a failure
// (onProcessFailed), which wipes and loads the page afresh. Nothing waits or
// navigates inside the runtime's handler.
void WebView2Window::onUnresponsive() {
  const ULONGLONG now = GetTickCount64();
  if (unresponsiveReports_ > 0 && now - lastUnresponsiveMs_ > kUnresponsiveRepeatMs)
    unresponsiveReports_ = 0;  // the renderer answered in between
  lastUnresponsiveMs_ = now;
  if (++unresponsiveReports_ < kUnresponsiveReportsToAct) return;
  unresponsiveReports_ = 0;
  post([this] {
    if (view_ && !closing_) webview2::endRenderers(env_, kUnresponsiveExitCode);
  });
}

void WebView2Window::teardown() {
  closing_ = true;
  host_.closing();
  // Calls still running finish and their answers are dropped.
  host_.stop();
  // A view still being made is waited for (its window still there), and
  // closed as it arrives; the browser process ends only after that.
  if (controllerPending_) webview2::pumpUntil(controllerPending_, false, kPendingViewWaitMs);
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  // The browser process keeps files in the data folder open until it ends.
  if (env_) webview2::waitForBrowserExit(env_, browserPid_, browserExited_);
  if (auto env5 = as<ICoreWebView2Environment5>(env_); env5 && browserExitToken_)
    env5->remove_BrowserProcessExited(*browserExitToken_);
  browserExitToken_.reset();
  env_.reset();
  if (window_ != nullptr) {
    HWND w = std::exchange(window_, nullptr);
    DestroyWindow(w);
    webview2::closeOnConsoleEvents(nullptr);
  }
}

class WebView2Shell final : public Shell {
 public:
  errs::Error run(const ShellSettings& settings) override {
    if (settings.bound == nullptr) return errs::Error::plain("桌面界面缺少桥接对象");
    auto loader = webview2::loadLoader();
    if (!loader) return loader.error();
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(co)) return decapp::platform::windowsError("无法初始化 COM", static_cast<DWORD>(co));
    errs::Error result;
    {
      WebView2Window window(settings, *loader);
      result = window.exec();
    }
    CoUninitialize();
    return result;
  }
};

}  // namespace

std::unique_ptr<Shell> newPlatformShell() { return std::make_unique<WebView2Shell>(); }

}  // namespace desktop
