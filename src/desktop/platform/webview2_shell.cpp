// The Windows shell: one Win32 window holding a WebView2 control that shows
// the embedded page from the origin kavrin://app and can reach nothing else.
// The thread that calls run() is the one single-threaded COM apartment that
// owns every WebView2 object; page calls run on threads of their own, and
// their answers, events and theme changes come back to it as tasks posted to
// the window's message queue. After every wipe and expiry the page notes its
// state in its address; the renderer processes are then ended, so nothing
// the page held outlives it, and that address is loaded in a new one.
//
// The runtime is reached through the SDK's loader, WebView2Loader.dll, which
// must sit beside kavrin-dec.exe: it is loaded by full path from the .exe's
// own folder, so the .exe itself imports system DLLs only and the command
// line runs on systems without WebView2.
#include "desktop/platform/webview2_shell.h"

#include <windows.h>
// after windows.h
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decapp/platform/windows_text.h"
#include "desktop/page_message.h"
#include "desktop/bindings_script.h"
#include "desktop/page_host.h"
#include "desktop/platform/webview2_com.h"

namespace desktop {
namespace {

using wv2::as;
using wv2::callback;
using wv2::Com;
using wv2::CoString;

constexpr std::wstring_view kScheme = L"kavrin";
constexpr std::wstring_view kOrigin = L"kavrin://app";  // as the page sees it
constexpr std::wstring_view kPageUrl = L"kavrin://app/";
constexpr UINT kWmTask = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"KavrinDecWindow";
// How long the shutdown waits for the browser process to let go of the data folder.
constexpr DWORD kBrowserExitWaitMs = 10000;
// The runtime's "not found" when no WebView2 runtime is installed.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// The exit code of a renderer process this shell ends after a wipe or an
// expiry, so that the view's report of its end is told from a crash.
constexpr UINT kRenewalExitCode = 0x6B76;
// How long a renewal waits for the view to report its ended renderer before
// it reloads anyway.
constexpr UINT_PTR kRenewalTimer = 1;
constexpr UINT kRenewalWaitMs = 5000;

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

errs::Error noLoader() {
  return errs::Error::plain(
      "无法打开桌面窗口：kavrin-dec.exe 所在的文件夹中缺少 WebView2Loader.dll "
      "(请将它与程序放在一起，或改用 --cli / -f 文件)");
}

errs::Error noRuntime() {
  return errs::Error::plain(
      "无法打开桌面窗口：此系统未安装 Microsoft Edge WebView2 运行时 "
      "(请安装 Evergreen 版运行时，或改用 --cli / -f 文件)");
}

errs::Error hresultError(std::string_view what, HRESULT hr) {
  if (hr == kNoRuntime) return noRuntime();
  return decapp::platform::windowsError(what, static_cast<DWORD>(hr));
}

std::wstring exeFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring systemFolder() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(dir, n) + L"\\";
}

// The loader's entry point, from WebView2Loader.dll beside the .exe only.
errs::Result<CreateEnvironmentFn> loadLoader() {
  const std::wstring folder = exeFolder();
  if (folder.empty()) return errs::fail(noLoader());
  const std::wstring path = folder + L"WebView2Loader.dll";
  HMODULE loader = LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) return errs::fail(noLoader());
  auto fn = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (fn == nullptr) return errs::fail(noLoader());
  return fn;  // the loader stays loaded for the rest of the process
}

// UTF-8 bytes as UTF-16 text in wipeable storage, NUL-terminated.
zorerid::SecretBytes wideSecret(std::span<const uint8_t> utf8) {
  if (utf8.empty()) return zorerid::SecretBytes(sizeof(wchar_t));
  const int len = static_cast<int>(utf8.size());
  const auto* src = reinterpret_cast<const char*>(utf8.data());
  const int n = MultiByteToWideChar(CP_UTF8, 0, src, len, nullptr, 0);
  if (n <= 0) return {};
  zorerid::SecretBytes out((static_cast<std::size_t>(n) + 1) * sizeof(wchar_t));
  MultiByteToWideChar(CP_UTF8, 0, src, len, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::wstring wide(std::string_view utf8) {
  auto w = decapp::platform::toWide(utf8);
  return w ? std::move(*w) : std::wstring();
}

// The one custom scheme: kavrin://app, secure, with an authority, and
// reachable only from its own origin.
class SchemeRegistration final : public wv2::ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return wv2::coCopy(std::wstring(kScheme), name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (*origins == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = wv2::coCopy(std::wstring(kOrigin), *origins);
    if (FAILED(hr)) {
      CoTaskMemFree(*origins);
      *origins = nullptr;
      return hr;
    }
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
};

// What the environment is created with: the browser arguments, the SDK's
// target version, no single sign-on, exclusive use of the data folder and
// the custom scheme.
class EnvironmentOptions final
    : public wv2::ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions2,
                            ICoreWebView2EnvironmentOptions4> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override {
    return wv2::coCopy(arguments_, v);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return wv2::coCopy(L"", v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
    return wv2::coCopy(KAVRIN_WEBVIEW2_TARGET_VERSION, v);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** out) override {
    if (count == nullptr || out == nullptr) return E_POINTER;
    *out = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (*out == nullptr) return E_OUTOFMEMORY;
    (*out)[0] = new SchemeRegistration();  // the caller releases it
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  std::wstring arguments_;
};

// Runs tasks on the UI thread from any thread until closed; close drops
// what waits.
class UiPoster {
 public:
  explicit UiPoster(HWND window) : window_(window) {}
  void post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (!open_) return;
    tasks_.push_back(std::move(task));
    PostMessageW(window_, kWmTask, 0, 0);
  }
  // UI thread: runs what has been posted so far.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
    tasks_.clear();
  }

 private:
  HWND window_;
  std::mutex mu_;
  bool open_ = true;
  std::deque<std::function<void()>> tasks_;
};

// Whether the user's apps use the dark theme (Settings > Personalisation > Colours).
bool systemPrefersDark() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS st = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return st == ERROR_SUCCESS && light == 0;
}

// The window's dark title bar, through dwmapi.dll from System32 (loaded, not
// imported, so the .exe starts where it is missing).
void setDarkTitleBar(HWND window, bool dark) {
  using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  const std::wstring path = systemFolder() + L"dwmapi.dll";
  HMODULE dwm = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dwm == nullptr) return;
  auto set = reinterpret_cast<SetAttributeFn>(
      reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  if (set != nullptr) {
    const BOOL value = dark ? TRUE : FALSE;
    // DWMWA_USE_IMMERSIVE_DARK_MODE: 20 since Windows 10 20H1, 19 before.
    if (FAILED(set(window, 20, &value, sizeof value))) set(window, 19, &value, sizeof value);
  }
  FreeLibrary(dwm);
}

// Per-monitor DPI when the system offers it (Windows 10 1607 and later).
UINT windowDpi(HWND window) {
  using GetDpiFn = UINT(WINAPI*)(HWND);
  static const auto fn = reinterpret_cast<GetDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = fn != nullptr ? fn(window) : 0;
  return dpi != 0 ? dpi : 96;
}

// The outer size of a window whose client area is width × height at 96 DPI.
SIZE outerSize(HWND window, int width, int height) {
  const UINT dpi = windowDpi(window);
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = reinterpret_cast<AdjustFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  if (adjust != nullptr) {
    adjust(&r, style, FALSE, exStyle, dpi);
  } else {
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  }
  return SIZE{r.right - r.left, r.bottom - r.top};
}

std::wstring hexColour(const Rgba& c) {  // AARRGGBB
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring text;
  for (uint8_t v : {c.a, c.r, c.g, c.b}) {
    text += kHex[v >> 4];
    text += kHex[v & 15];
  }
  return text;
}

// Headers as the runtime takes them: "Name: value" lines joined by CRLF.
template <std::size_t N>
std::wstring headerText(const std::array<Header, N>& headers) {
  std::wstring text;
  for (const Header& h : headers) {
    if (!text.empty()) text += L"\r\n";
    text += wide(h.name) + L": " + wide(h.value);
  }
  return text;
}

// A call's number, which its answer carries back.
struct CallId final : ReplyTo {
  explicit CallId(uint64_t id) : id(id) {}
  uint64_t id;
};

// The window that Ctrl+C, Ctrl+Break or the console's closing close, while it exists.
std::atomic<HWND>& consoleCloseTarget() {
  static std::atomic<HWND> window{nullptr};
  return window;
}

BOOL WINAPI onConsoleControl(DWORD type) {
  HWND window = consoleCloseTarget().load();
  if (window == nullptr) return FALSE;
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process when this returns: the shutdown (the
    // vault's wipe first) gets the few seconds it allows.
    for (int i = 0; i < 40 && consoleCloseTarget().load() != nullptr; ++i) Sleep(100);
  }
  return TRUE;
}

class Run final : public PageBackend {
 public:
  Run(const ShellSettings& s, CreateEnvironmentFn createEnvironment)
      : s_(s), createEnvironment_(createEnvironment), host_(s, *this) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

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
  void close() override { closeWindow(); }

 private:
  void applyTheme(WindowTheme theme);
  static LRESULT CALLBACK windowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp);

  errs::Error createWindow();
  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller);
  void configure();
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  void postJson(const zorerid::SecretBytes& utf8);
  void closeWindow();
  void resize();
  void onSourceChanged();
  bool endRenderers();
  void onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  void reloadRenewed();
  void teardown();
  void waitForBrowserExit();

  const ShellSettings& s_;
  CreateEnvironmentFn createEnvironment_;
  HWND window_ = nullptr;
  std::unique_ptr<UiPoster> poster_;
  WindowTheme theme_ = WindowTheme::SystemDefault;
  bool closing_ = false;

  Com<ICoreWebView2Environment> env_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  UINT32 browserPid_ = 0;
  bool browserExited_ = false;

  // Last: it ends the run (its calls, its tasks) before the view's objects go.
  PageHost host_;
};

LRESULT CALLBACK Run::windowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* run = reinterpret_cast<Run*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (run == nullptr || run->window_ == nullptr) return DefWindowProcW(window, msg, wp, lp);
  return run->onMessage(msg, wp, lp);
}

LRESULT Run::onMessage(UINT msg, WPARAM wp, LPARAM lp) {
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
      const SIZE min = outerSize(window_, s_.minWidth, s_.minHeight);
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

void Run::closeWindow() {
  if (closing_) return;
  closing_ = true;
  host_.closing();
  ShowWindow(window_, SW_HIDE);
  PostQuitMessage(0);
}

void Run::resize() {
  if (!controller_) return;
  RECT r{};
  GetClientRect(window_, &r);
  controller_->put_Bounds(r);
}

errs::Error Run::createWindow() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Run::windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
  wc.hbrBackground = CreateSolidBrush(RGB(s_.background.r, s_.background.g, s_.background.b));
  wc.lpszClassName = kWindowClass;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return decapp::platform::windowsError("无法注册窗口类", GetLastError());

  const std::wstring title = wide(s_.title);
  HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                nullptr, nullptr, wc.hInstance, this);
  if (window == nullptr) return decapp::platform::windowsError("无法创建窗口", GetLastError());
  window_ = window;
  poster_ = std::make_unique<UiPoster>(window_);

  // Sized for its monitor's DPI and centred in that monitor's work area.
  const SIZE size = outerSize(window_, s_.width, s_.height);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &mi);
  const RECT& wa = mi.rcWork;
  const int x = wa.left + std::max<int>(0, (wa.right - wa.left - size.cx) / 2);
  const int y = wa.top + std::max<int>(0, (wa.bottom - wa.top - size.cy) / 2);
  SetWindowPos(window_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  applyTheme(s_.initialTheme);
  consoleCloseTarget().store(window_);
  SetConsoleCtrlHandler(&onConsoleControl, TRUE);
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  return {};
}

errs::Error Run::exec() {
  // Variables that would open a debugging port or swap the data folder are
  // not ours to honour; the runtime's own background shows until the page
  // paints, so it takes the page's colour.
  for (const wchar_t* name : {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_USER_DATA_FOLDER",
                              L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",
                              L"WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER"})
    SetEnvironmentVariableW(name, nullptr);
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", hexColour(s_.background).c_str());

  // The environment first: without a runtime no window appears at all.
  std::wstring arguments = L"--disable-background-networking --disable-component-update";
  if (!s_.fraudulentWebsiteDetection) arguments += L" --disable-features=msSmartScreenProtection";
  Com<EnvironmentOptions> options(new EnvironmentOptions(arguments));
  const std::wstring folder = wide(s_.dataFolder);
  bool created = false;
  HRESULT result = E_FAIL;
  HRESULT hr = createEnvironment_(
      nullptr, folder.c_str(), options.get(),
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [this, &created, &result](HRESULT r, ICoreWebView2Environment* env) {
            created = true;
            result = r;
            if (SUCCEEDED(r) && env != nullptr) {
              env->AddRef();
              env_ = Com<ICoreWebView2Environment>(env);
            }
            return S_OK;
          })
          .get());
  if (FAILED(hr)) return hresultError("无法启动 WebView2", hr);
  MSG msg;
  while (!created && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (!env_) return hresultError("无法启动 WebView2", FAILED(result) ? result : E_FAIL);

  if (auto env5 = as<ICoreWebView2Environment5>(env_)) {
    EventRegistrationToken token{};
    env5->add_BrowserProcessExited(
        callback<ICoreWebView2BrowserProcessExitedEventHandler>(
            [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
              browserExited_ = true;
              return S_OK;
            })
            .get(),
        &token);
  }
  if (errs::Error e = createWindow()) {
    teardown();
    return e;
  }
  hr = env_->CreateCoreWebView2Controller(
      window_, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                   [this](HRESULT r, ICoreWebView2Controller* c) { return onController(r, c); })
                   .get());
  if (FAILED(hr)) host_.fail(hresultError("无法创建 WebView2 视图", hr));

  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  teardown();
  return host_.failure();
}

HRESULT Run::onController(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    host_.fail(hresultError("无法创建 WebView2 视图", FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  controller->AddRef();
  controller_ = Com<ICoreWebView2Controller>(controller);
  if (closing_) return S_OK;  // teardown closes it
  controller_->get_CoreWebView2(view_.put());
  if (!view_) {
    host_.fail(errs::Error::plain("无法创建 WebView2 视图"));
    return S_OK;
  }
  view_->get_BrowserProcessId(&browserPid_);
  configure();
  return S_OK;
}

void Run::configure() {
  Com<ICoreWebView2Settings> settings;
  view_->get_Settings(settings.put());
  if (settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(s_.contextMenu ? TRUE : FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(s_.zoomByKeyboardOrWheel ? TRUE : FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
  }
  if (auto s3 = as<ICoreWebView2Settings3>(settings)) s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  if (auto s4 = as<ICoreWebView2Settings4>(settings)) {
    s4->put_IsPasswordAutosaveEnabled(FALSE);
    s4->put_IsGeneralAutofillEnabled(FALSE);
  }
  if (auto s6 = as<ICoreWebView2Settings6>(settings)) s6->put_IsSwipeNavigationEnabled(FALSE);
  if (auto s8 = as<ICoreWebView2Settings8>(settings))
    s8->put_IsReputationCheckingRequired(s_.fraudulentWebsiteDetection ? TRUE : FALSE);

  if (auto c2 = as<ICoreWebView2Controller2>(controller_)) {
    c2->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{s_.background.a, s_.background.r, s_.background.g, s_.background.b});
  }
  // Nothing dropped on the window may navigate or load.
  if (auto c4 = as<ICoreWebView2Controller4>(controller_)) c4->put_AllowExternalDrop(FALSE);
  if (auto v13 = as<ICoreWebView2_13>(view_)) {
    Com<ICoreWebView2Profile> profile;
    v13->get_Profile(profile.put());
    if (auto p6 = as<ICoreWebView2Profile6>(profile)) {
      p6->put_IsPasswordAutosaveEnabled(FALSE);
      p6->put_IsGeneralAutofillEnabled(FALSE);
    }
  }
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
            serve(args);
            return S_OK;
          })
          .get(),
      &token);
  auto keepHome = callback<ICoreWebView2NavigationStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoString uri;
        args->get_Uri(uri.put());
        if (!uri.view().starts_with(kPageUrl)) args->put_Cancel(TRUE);
        return S_OK;
      });
  view_->add_NavigationStarting(keepHome.get(), &token);
  view_->add_FrameNavigationStarting(keepHome.get(), &token);
  view_->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // and no window given: nothing opens
            return S_OK;
          })
          .get(),
      &token);
  view_->add_PermissionRequested(
      callback<ICoreWebView2PermissionRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .get(),
      &token);
  if (auto v4 = as<ICoreWebView2_4>(view_)) {
    v4->add_DownloadStarting(callback<ICoreWebView2DownloadStartingEventHandler>(
                                 [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                   args->put_Cancel(TRUE);
                                   args->put_Handled(TRUE);
                                   return S_OK;
                                 })
                                 .get(),
                             &token);
  }
  if (auto v18 = as<ICoreWebView2_18>(view_)) {
    v18->add_LaunchingExternalUriScheme(
        callback<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
            [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
              args->put_Cancel(TRUE);
              return S_OK;
            })
            .get(),
        &token);
  }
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
            receive(args);
            return S_OK;
          })
          .get(),
      &token);

  const auto scripts = webView2BindingsScript();  // this shell's, then the shared part
  const std::string source =
      bindingsSource(scripts[0], scripts[1], s_.bindingName, s_.bound->methods(), kPageAddress);
  view_->AddScriptToExecuteOnDocumentCreated(
      wide(source).c_str(),
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [this](HRESULT result, LPCWSTR) {
            if (FAILED(result)) {
              // Without its bindings the page cannot work: not shown at all.
              host_.fail(hresultError("无法注入页面脚本", result));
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

void Run::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  args->get_Request(request.put());
  FileAnswer found{403, nullptr};
  if (request) {
    CoString uri, method;
    request->get_Uri(uri.put());
    request->get_Method(method.put());
    Com<ICoreWebView2HttpRequestHeaders> headers;
    request->get_Headers(headers.put());
    BOOL hasOrigin = FALSE;
    CoString origin;
    if (headers && SUCCEEDED(headers->Contains(L"Origin", &hasOrigin)) && hasOrigin)
      headers->GetHeader(L"Origin", origin.put());
    const bool ourOrigin = !hasOrigin || origin.view() == kOrigin;
    // kavrin://app/<path>: no user, port or query; GET only. A fragment (the
    // address a renewed page carries) is the page's own and selects nothing.
    std::wstring_view u = uri.view();
    u = u.substr(0, u.find(L'#'));
    std::string path;
    const bool ours =
        u.starts_with(kPageUrl) && ourOrigin && u.find(L'?') == std::wstring_view::npos;
    if (ours) path = "/" + decapp::platform::toUtf8(std::wstring(u.substr(kPageUrl.size())).c_str());
    found = host_.serve(decapp::platform::toUtf8(std::wstring(method.view()).c_str()),
                        ours ? std::optional<std::string_view>(path) : std::nullopt);
  }
  Com<ICoreWebView2WebResourceResponse> response;
  if (const Asset* file = found.file) {
    Com<IStream> body(SHCreateMemStream(file->body.data(), static_cast<UINT>(file->body.size())));
    env_->CreateWebResourceResponse(body.get(), 200, L"OK",
                                    headerText(host_.headersFor(*file)).c_str(), response.put());
  } else {
    env_->CreateWebResourceResponse(nullptr, found.status,
                                    found.status == 403 ? L"Forbidden" : L"Not Found",
                                    headerText(PageHost::refusalHeaders()).c_str(), response.put());
  }
  if (response) args->put_Response(response.get());
}

void Run::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  args->get_Source(source.put());
  // Only the page itself, in the top document, at its own origin.
  if (!source.view().starts_with(kPageUrl)) return;
  CoString json;
  if (FAILED(args->get_WebMessageAsJson(json.put()))) return;
  const std::wstring_view text = json.view();
  PageCall call = parsePageCall(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
  json.reset();  // zeroed: it may hold the password
  if (!call.hasId) return;
  auto to = std::make_unique<CallId>(call.id);
  if (call.error) return host_.refuse(*to, call.error.message());
  const std::string method = call.method;
  auto shared = std::make_shared<PageCall>(std::move(call));
  host_.call(std::move(to), method, [shared] { return decodePageArgs(shared->args); });
}

void Run::sendAnswer(ReplyTo& to, PageReply& reply) {
  std::string text;
  if (reply.error) text = host_.errorText(reply.error);
  postJson(answerMessage(static_cast<CallId&>(to).id, reply, text));
}

void Run::postJson(const zorerid::SecretBytes& utf8) {
  if (!view_ || closing_) return;
  zorerid::SecretBytes text = wideSecret(utf8.span());
  if (text.empty()) return;
  view_->PostWebMessageAsJson(reinterpret_cast<const wchar_t*>(text.data()));
}

void Run::sendEvent(std::string_view name, const std::string& jsonData) {
  postJson(eventMessage(name, jsonData));
}

void Run::applyTheme(WindowTheme theme) {
  theme_ = theme;
  const bool dark =
      theme == WindowTheme::Dark || (theme == WindowTheme::SystemDefault && systemPrefersDark());
  setDarkTitleBar(window_, dark);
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

void Run::onSourceChanged() {
  if (!view_ || closing_) return;
  CoString source;
  if (FAILED(view_->get_Source(source.put()))) return;
  host_.addressChanged(decapp::platform::toUtf8(std::wstring(source.view()).c_str()));
}

void Run::load(const std::string& address) {
  if (view_ && !closing_) view_->Navigate(wide(address).c_str());
}

// The view shows address already: a reload makes it a new document.
void Run::reloadAt(const std::string&) {
  if (view_ && !closing_) view_->Reload();
}

bool Run::endPageProcess() {
  if (!view_ || closing_ || !endRenderers()) return false;
  // The view reports its renderer's end (onProcessFailed); the timer covers
  // a report that never comes.
  SetTimer(window_, kRenewalTimer, kRenewalWaitMs, nullptr);
  return true;
}

// Ends every renderer process of this environment, which holds this one
// view only and a data folder of its own: what the page held (the shown
// plaintext, the typed password, the strings made from them) goes with them.
// True when at least one was ended.
bool Run::endRenderers() {
  auto env8 = as<ICoreWebView2Environment8>(env_);
  if (!env8) return false;
  Com<ICoreWebView2ProcessInfoCollection> infos;
  if (FAILED(env8->GetProcessInfos(infos.put())) || !infos) return false;
  UINT32 count = 0;
  if (FAILED(infos->get_Count(&count))) return false;
  bool ended = false;
  for (UINT32 i = 0; i < count; ++i) {
    Com<ICoreWebView2ProcessInfo> info;
    if (FAILED(infos->GetValueAtIndex(i, info.put())) || !info) continue;
    COREWEBVIEW2_PROCESS_KIND kind = COREWEBVIEW2_PROCESS_KIND_BROWSER;
    INT32 pid = 0;
    if (FAILED(info->get_Kind(&kind)) || FAILED(info->get_ProcessId(&pid))) continue;
    if (kind != COREWEBVIEW2_PROCESS_KIND_RENDERER || pid <= 0) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) continue;
    if (TerminateProcess(process, kRenewalExitCode)) ended = true;
    CloseHandle(process);
  }
  return ended;
}

// Loads the address the page carried, as the document it now is, in a
// renderer of its own (the old one has ended, or could not be); once the
// runtime's own handling of the ended renderer is over.
void Run::reloadRenewed() {
  KillTimer(window_, kRenewalTimer);
  host_.pageProcessEnded(ProcessEnd::Asked);
}

void Run::onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The view is gone for good: wipe now and end the run.
    browserExited_ = true;
    host_.shutdownNow();
    host_.fail(errs::Error::plain("WebView2 浏览器进程意外结束，明文已清除"));
    return;
  }
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
    return;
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
  host_.pageProcessEnded(ProcessEnd::Unasked);
}

void Run::waitForBrowserExit() {
  // The environment's BrowserProcessExited comes once every browser process
  // has ended; older runtimes lack it, and then the browser process's own
  // end is what is waited for.
  const bool hasEvent = static_cast<bool>(as<ICoreWebView2Environment5>(env_));
  HANDLE process = browserPid_ != 0 ? OpenProcess(SYNCHRONIZE, FALSE, browserPid_) : nullptr;
  bool processGone = process == nullptr;
  ULONGLONG deadline = GetTickCount64() + kBrowserExitWaitMs;
  while (!browserExited_ && !(processGone && !hasEvent)) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    const DWORD count = processGone ? 0 : 1;
    const DWORD r = MsgWaitForMultipleObjects(count, &process, FALSE,
                                              static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    if (count == 1 && r == WAIT_OBJECT_0) {
      processGone = true;
      deadline = std::min(deadline, GetTickCount64() + 2000);  // the event follows soon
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

void Run::teardown() {
  closing_ = true;
  host_.closing();
  // Calls still running finish and their answers are dropped.
  host_.stop();
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  // The browser process keeps files in the data folder open until it ends.
  if (env_) waitForBrowserExit();
  env_.reset();
  if (window_ != nullptr) {
    HWND w = std::exchange(window_, nullptr);
    DestroyWindow(w);
    SetConsoleCtrlHandler(&onConsoleControl, FALSE);
    consoleCloseTarget().store(nullptr);
  }
}

class WebView2Shell final : public Shell {
 public:
  errs::Error run(const ShellSettings& settings) override {
    if (settings.bound == nullptr) return errs::Error::plain("桌面界面缺少桥接对象");
    auto loader = loadLoader();
    if (!loader) return loader.error();
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(co)) return decapp::platform::windowsError("无法初始化 COM", static_cast<DWORD>(co));
    errs::Error result;
    {
      Run run(settings, *loader);
      result = run.exec();
    }
    CoUninitialize();
    return result;
  }
};

}  // namespace

std::unique_ptr<Shell> newPlatformShell() { return std::make_unique<WebView2Shell>(); }

}  // namespace desktop
