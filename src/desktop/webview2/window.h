// The Windows shell's top-level window: a Win32 window of its own class,
// sized for its monitor's DPI and centred on it, and the thread's message
// loop. What its messages ask of the run goes to WindowEvents; the minimum
// size and a DPI change's new rectangle it keeps itself. UI thread only.
#pragma once

#include <windows.h>

#include <functional>

#include "desktop/shell.h"
#include "errs/error.h"

namespace desktop::webview2 {

// What the window's messages ask of the run, on the UI thread, from the
// window's creation until it is destroyed.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Work was posted to the UI thread (postedTasksWake).
  virtual void onPostedTasks() = 0;
  virtual void onResized() = 0;
  virtual void onMoved() = 0;
  virtual void onFocused() = 0;
  // True when the timer is the run's (the message is then handled).
  virtual bool onTimer(UINT_PTR id) = 0;
  // The system's settings changed (the theme among them).
  virtual void onSystemSettingsChanged() = 0;
  // The session ends, and this process with it.
  virtual void onSessionEnding() = 0;
  virtual void onCloseAsked() = 0;
};

class Window {
 public:
  Window(const ShellSettings& settings, WindowEvents& events)
      : settings_(settings), events_(events) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() { destroy(); }

  // Makes the window, hidden, at its size and place.
  errs::Error create();
  void show();
  void hide();
  // Destroys the window (its messages no longer reach the run).
  void destroy();
  // Null before create and after destroy.
  HWND handle() const { return window_; }

  // A UiTaskQueue's wake for this window, callable from any thread: it has
  // the UI thread call WindowEvents::onPostedTasks. Made once the window is.
  std::function<void()> postedTasksWake() const;
  void startTimer(UINT_PTR id, UINT ms) const;
  void stopTimer(UINT_PTR id) const;

  // Runs the thread's messages until the run quits (quit).
  static void runMessageLoop();
  static void quit();

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp);
  void placeOnMonitor();

  const ShellSettings& settings_;
  WindowEvents& events_;
  HWND window_ = nullptr;
};

}  // namespace desktop::webview2
