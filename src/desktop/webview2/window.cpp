/*
 * Makes a top-level window and turns its messages into WindowEvents calls. create hands this
 * object to windowProc, which keeps it with the window and passes messages to onMessage while
 * window_ is set. runMessageLoop then drives everything until quit.
 */
#include "desktop/webview2/window.h"

#include <algorithm>
#include <string>
#include <utility>

#include "decapp/platform/windows_text.h"
#include "desktop/webview2/dpi.h"
#include "desktop/webview2/environment.h"

namespace desktop::webview2 {
namespace {

// The message that tells the UI thread work was posted to it.
constexpr UINT kWmPostedTasks = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"KavrinDecWindow";
// The program's icon, where its resources carry one (the system's otherwise).
constexpr WORD kIconResourceId = 1;
// PostQuitMessage's exit code: the run's outcome is the page host's, not this.
constexpr int kQuitCode = 0;

}  // namespace

// Messages sent inside CreateWindowExW, some even before WM_NCCREATE, find no object or a null
// window_ and get the default handling. So do those sent by DestroyWindow, as destroy clears
// window_ first.
LRESULT CALLBACK Window::windowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ == nullptr) return DefWindowProcW(window, msg, wp, lp);
  return self->onMessage(msg, wp, lp);
}

// A case that returns has dealt with the message; one that breaks lets DefWindowProcW see it too.
LRESULT Window::onMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kWmPostedTasks:
      events_.onPostedTasks();
      return 0;
    case WM_SIZE:
      events_.onResized();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      events_.onMoved();
      break;
    case WM_SETFOCUS:
      events_.onFocused();
      return 0;
    case WM_GETMINMAXINFO: {
      // Worked out at each request, since the window's DPI can change between two.
      const SIZE min = outerSize(window_, settings_.minWidth, settings_.minHeight);
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = POINT{min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // lp is the rectangle the system suggests for the new DPI: left 100 and right 1300 give a
      // width of 1200. The resize brings a WM_SIZE, which refits the content.
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(window_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_TIMER:
      if (events_.onTimer(wp)) return 0;
      break;
    case WM_SETTINGCHANGE:
      events_.onSystemSettingsChanged();
      break;
    case WM_ENDSESSION:
      // wp is zero when the session's end was called off.
      if (wp != 0) events_.onSessionEnding();
      return 0;
    // Returning 0 keeps DefWindowProcW from destroying the window; the run decides.
    case WM_CLOSE:
      events_.onCloseAsked();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, msg, wp, lp);
}

errs::Error Window::create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Window::windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kIconResourceId));
  wc.hbrBackground =
      CreateSolidBrush(RGB(settings_.background.r, settings_.background.g, settings_.background.b));
  wc.lpszClassName = kWindowClass;
  // A class outlives its windows, so finding it registered already is no failure.
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return decapp::platform::windowsError("无法注册窗口类", GetLastError());

  const std::wstring title = wide(settings_.title);
  HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                wc.hInstance, this);
  if (window == nullptr) return decapp::platform::windowsError("无法创建窗口", GetLastError());
  // From here messages reach events_, even before create returns, as placeOnMonitor resizes the
  // window.
  window_ = window;
  placeOnMonitor();
  return {};
}

// Sized for its monitor's DPI and centred in that monitor's work area.
void Window::placeOnMonitor() {
  const SIZE size = outerSize(window_, settings_.width, settings_.height);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &mi);
  const RECT& wa = mi.rcWork;
  // In a work area 1920 wide, a window of 1200 starts 360 from its left edge; one of 2000 would
  // give -40, and starts at the edge instead.
  const int x = wa.left + std::max<int>(0, (wa.right - wa.left - size.cx) / 2);
  const int y = wa.top + std::max<int>(0, (wa.bottom - wa.top - size.cy) / 2);
  SetWindowPos(window_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::show() {
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
}

void Window::hide() { ShowWindow(window_, SW_HIDE); }

void Window::destroy() {
  if (window_ == nullptr) return;
  DestroyWindow(std::exchange(window_, nullptr));
}

// Captures the handle, not this, so other threads never read window_.
std::function<void()> Window::postedTasksWake() const {
  return [window = window_] { PostMessageW(window, kWmPostedTasks, 0, 0); };
}

void Window::startTimer(UINT_PTR id, UINT ms) const { SetTimer(window_, id, ms, nullptr); }

void Window::stopTimer(UINT_PTR id) const { KillTimer(window_, id); }

void Window::runMessageLoop() {
  MSG msg;
  // Ends on 0, which is WM_QUIT, and on -1, an error.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Window::quit() { PostQuitMessage(kQuitCode); }

}  // namespace desktop::webview2
