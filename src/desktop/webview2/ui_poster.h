// Tasks for the UI thread from any thread: queued, and the window told with
// a message of its own, on which it runs them (drain). Windows only.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace desktop::webview2 {

// Runs tasks on the UI thread from any thread until closed; close drops
// what waits.
class UiPoster {
 public:
  UiPoster(HWND window, UINT message) : window_(window), message_(message) {}
  void post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (!open_) return;
    tasks_.push_back(std::move(task));
    PostMessageW(window_, message_, 0, 0);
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
  UINT message_;
  std::mutex mu_;
  bool open_ = true;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace desktop::webview2
