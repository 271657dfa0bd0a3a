// A shell without a window for the host and bridge tests: it records what
// the bridge asks of the handle and lets a test play the page's calls, each
// on a thread of its own as the real shell does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/shell.h"

namespace desktoptest {

struct Event {
  std::string name;
  std::string data;
};

class FakeHandle final : public desktop::ShellHandle {
 public:
  void emitEvent(std::string_view name, std::string jsonData) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), std::move(jsonData)});
    cv_.notify_all();
  }
  void setWindowTheme(desktop::WindowTheme theme) override {
    std::lock_guard lock(mu_);
    themes_.push_back(theme);
  }
  errs::Error copySecretText(zorerid::SecretBytes text) override {
    std::lock_guard lock(mu_);
    copied_.assign(text.span().begin(), text.span().end());
    return refuseCopy ? errs::Error::plain("refused") : errs::Error{};
  }
  void setCaptureExcluded(bool excluded) override {
    std::lock_guard lock(mu_);
    excluded_.push_back(excluded);
  }
  std::string copied() {
    std::lock_guard lock(mu_);
    return copied_;
  }
  std::vector<bool> excluded() {
    std::lock_guard lock(mu_);
    return excluded_;
  }
  bool refuseCopy = false;
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<desktop::WindowTheme> themes() {
    std::lock_guard lock(mu_);
    return themes_;
  }
  // Waits until at least n events arrived or the time is up.
  std::vector<Event> waitForEvents(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<desktop::WindowTheme> themes_;
  std::string copied_;
  std::vector<bool> excluded_;
};

// Plays a page call on a thread of its own.
inline std::future<desktop::PageReply> callAsync(desktop::BoundObject& bound, std::string method,
                                                 std::vector<desktop::PageArg> args) {
  return std::async(std::launch::async,
                    [&bound, method = std::move(method), args = std::move(args)]() mutable {
                      return bound.call(method, args);
                    });
}

inline desktop::PageArg bytesArg(std::span<const uint8_t> b) {
  return zorerid::SecretBytes::copyOf(b);
}

class FakeShell final : public desktop::Shell {
 public:
  // What the page does while the window is open; its error is the shell's.
  using Page = std::function<errs::Error(const desktop::ShellSettings&, FakeShell&)>;
  explicit FakeShell(Page page = nullptr, bool callShutdown = true)
      : page_(std::move(page)), callShutdown_(callShutdown) {}

  errs::Error run(const desktop::ShellSettings& settings) override {
    seen_ = settings;
    std::thread([&] { settings.onStartup(handle_); }).join();
    errs::Error err = page_ ? page_(settings, *this) : errs::Error{};
    if (callShutdown_) settings.onShutdown(handle_);
    return err;
  }

  const desktop::ShellSettings& seen() const { return seen_; }
  std::shared_ptr<FakeHandle> handle() const { return handle_; }

 private:
  Page page_;
  bool callShutdown_;
  desktop::ShellSettings seen_;
  std::shared_ptr<FakeHandle> handle_ = std::make_shared<FakeHandle>();
};

}  // namespace desktoptest
