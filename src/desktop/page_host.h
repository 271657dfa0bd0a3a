// PageHost: what a run of the window does the same way on every system. It
// owns the shell handle the bridge holds, admits the page's calls (known
// methods only, two bounded queues, a refusal text for every call it turns
// away), serves the page's files with their headers, renews the page after a
// wipe or an expiry (its process ended, the page loaded afresh), answers a
// call only to the page that made it (a decryption answered after its page
// was renewed or lost wipes the vault instead), wipes the
// vault and shows the page from its root when the page's process is lost
// unasked, and ends a run in one order. It knows no toolkit: a PageBackend
// carries its decisions out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/backend.h"
#include "desktop/call_queue.h"
#include "desktop/shell.h"
#include "errs/error.h"

namespace desktop {

// The page's address, and the origin every file is served from.
inline constexpr std::string_view kPageAddress = "kavrin://app/";

// How a call is refused.
inline constexpr std::string_view kRefused = "refused";  // not from the page
inline constexpr std::string_view kMalformedCall = "malformed call";
inline constexpr std::string_view kUnknownMethod = "unknown method";
inline constexpr std::string_view kBusyDecrypting = "busy: too many calls are waiting";
inline constexpr std::string_view kBusy = "busy";

struct Header {
  std::string_view name;
  std::string value;
};

// The answer to a request for one of the page's files.
struct FileAnswer {
  int status = 404;  // 200, 403 (not a request the page may make) or 404
  const Asset* file = nullptr;
};

// Whether the view reported the end of a page process this run asked for.
enum class ProcessEnd { Asked, Unasked };

// Reads a call's arguments on the call's own task: the decoding may take long
// and must not hold up the UI thread.
using PageArgsSource = std::function<errs::Result<std::vector<PageArg>>()>;

class PageHost {
 public:
  // settings.bound must be set.
  PageHost(const ShellSettings& settings, PageBackend& backend);
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;
  ~PageHost();

  const ShellSettings& settings() const { return settings_; }
  ShellHandlePtr handle() const { return handle_; }

  // The window is up: the start-up callback runs on a task of its own.
  void started();
  // Loads the page from its root.
  void showPage();
  // The window is going; nothing more is loaded or renewed.
  void closing();
  bool isOpen() const { return open_; }

  // The answer to a request of method for path; a backend that found the
  // request's address outside the page (another origin, a port, a query)
  // passes no path.
  FileAnswer serve(std::string_view method, std::optional<std::string_view> path) const;
  // The headers a file is served with, and those of every refusal.
  std::array<Header, 5> headersFor(const Asset& file) const;
  static std::array<Header, 1> refusalHeaders();

  // A call of method from the page, answered through to. Unknown methods,
  // calls beyond their queue's bound and calls while the view ends the page
  // are refused at once. The answer goes only to the page loaded when the
  // call came; a decryption's answer for a page since renewed or lost wipes
  // the vault instead.
  void call(std::unique_ptr<ReplyTo> to, std::string_view method, PageArgsSource args);
  void refuse(ReplyTo& to, std::string_view why);
  std::string errorText(const errs::Error& e) const;

  // The view's address is now address: a page of ours that noted a wipe or an
  // expiry in its fragment is renewed.
  void addressChanged(std::string_view address);
  // The view reported that the page's process ended.
  void pageProcessEnded(ProcessEnd how);
  bool awaitingProcessEnd() const { return awaitingEnd_; }

  // Wipes and tells the bridge the run is over (the display or the view is
  // gone for good); the run's end calls it again.
  void shutdownNow();
  // Keeps the first failure as the run's result and closes the window.
  void fail(errs::Error e);
  const errs::Error& failure() const { return failure_; }
  // No task reaches the UI thread from now on.
  void stopPosting();
  // Ends the run, in this order: no more posting, the start-up task joined,
  // waiting calls dropped unrun (their arguments wiped) and the running ones
  // finished, what was posted run or dropped, then the shutdown callback.
  void stop();

 private:
  class UiGate;
  class UiThreadHandle;

  void renew(const std::string& address);
  void answer(ReplyTo& to, PageReply& reply, uint64_t page, bool lengthy);

  const ShellSettings& settings_;
  PageBackend& backend_;
  std::shared_ptr<UiGate> ui_;
  ShellHandlePtr handle_;
  CallQueue decryptions_{kMaxWaitingDecryptions};
  CallQueue quickCalls_{kMaxWaitingQuickCalls};
  std::thread startup_;
  bool open_ = false;
  bool stopped_ = false;
  errs::Error failure_;
  // The address last loaded; a page that moves to another one of ours (after
  // a wipe or an expiry) is loaded afresh in a new page process.
  std::string loadedAddress_;
  bool renewPending_ = false;  // a renewal is posted, not yet started
  bool awaitingEnd_ = false;   // the page's process is ending; the view has not reported it
  // The number of the page now in the view, one more for each page loaded
  // or renewed; each call answers only to the page of its number.
  uint64_t page_ = 0;
};

}  // namespace desktop
