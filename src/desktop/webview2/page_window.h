// The Windows shell's run: one window holding one web view that shows the
// embedded page from the origin kavrin://app and can reach nothing else. The
// page host (page_host.h) decides; this carries its decisions out through
// the window, the view and the process-failure handling. The thread that
// calls exec() is the one single-threaded COM apartment that owns every
// WebView2 object; page calls run on threads of their own, and their
// answers, events and theme changes come back to it through a UiTaskQueue
// woken by the window's own message.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "desktop/backend.h"
#include "desktop/page_host.h"
#include "desktop/ui_task_queue.h"
#include "desktop/webview2/environment.h"
#include "desktop/webview2/process_failures.h"
#include "desktop/webview2/view.h"
#include "desktop/webview2/window.h"

namespace desktop::webview2 {

class PageWindow final : public PageBackend, WindowEvents, ViewEvents {
 public:
  PageWindow(const ShellSettings& settings, Loader loader)
      : settings_(settings),
        loader_(loader),
        window_(settings, *this),
        view_(settings, host_, *this),
        failures_(host_, *this, view_, window_),
        host_(settings, *this) {}
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  // Runs the window until it closes; the run's failure, if any.
  errs::Error exec();

  // PageBackend.
  void post(std::function<void()> task) override {
    if (tasks_) tasks_->post(std::move(task));
  }
  void flushPosted() override {
    if (tasks_) tasks_->close();
  }
  void load(const std::string& address) override { view_.navigate(address); }
  // The view shows address already: a reload makes it a new document.
  void reloadAt(const std::string&) override { view_.reload(); }
  bool endPageProcess() override { return failures_.endForRenewal(); }
  void sendAnswer(ReplyTo& to, PageReply& reply) override { view_.sendAnswer(to, reply); }
  void sendEvent(std::string_view name, const std::string& jsonData) override {
    view_.sendEvent(name, jsonData);
  }
  void setTheme(WindowTheme theme) override { applyTheme(theme); }
  bool copySecretText(std::span<const uint8_t> text) override;
  void setCaptureExcluded(bool excluded) override;
  void close() override { closeWindow(); }

 private:
  // WindowEvents.
  void onPostedTasks() override { tasks_->drain(); }
  void onResized() override { view_.fitToParent(); }
  void onMoved() override { view_.parentMoved(); }
  void onFocused() override { view_.focus(); }
  bool onTimer(UINT_PTR id) override { return failures_.onTimer(id); }
  void onSystemSettingsChanged() override;
  // Nothing may stay shown.
  void onSessionEnding() override { host_.shutdownNow(); }
  void onCloseAsked() override { closeWindow(); }
  // ViewEvents.
  void onViewLockedDown() override { applyTheme(theme_); }
  void onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) override {
    failures_.onProcessFailed(args);
  }

  errs::Error openWindow();
  void applyTheme(WindowTheme theme);
  void closeWindow();
  void teardown();

  const ShellSettings& settings_;
  Loader loader_;
  Window window_;
  std::unique_ptr<UiTaskQueue> tasks_;  // made with the window
  WindowTheme theme_ = WindowTheme::SystemDefault;
  View view_;
  ProcessFailures failures_;

  // Last: it ends the run (its calls, its tasks) before the view's objects go.
  PageHost host_;
};

}  // namespace desktop::webview2
