// PageBackend: what a toolkit does for the page host. The page host decides
// (which calls run, which files are served, when the page is renewed, what
// happens when its process is lost, in which order a run ends); a backend only
// carries those decisions out with its web view. Every method but post is
// called on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/shell.h"

namespace desktop {

// A backend's record of where one page call's answer goes (the message to
// reply to, or the call's number).
class ReplyTo {
 public:
  virtual ~ReplyTo() = default;
};

class PageBackend {
 public:
  virtual ~PageBackend() = default;

  // From any thread: runs task on the UI thread. The page host stops posting
  // before the run ends (see flushPosted).
  virtual void post(std::function<void()> task) = 0;
  // Runs or drops, on the UI thread, every task posted so far.
  virtual void flushPosted() = 0;

  // Navigates the view to address.
  virtual void load(const std::string& address) = 0;
  // Shows address, the view's own address already, again as a new document in
  // a new page process (also when only its fragment changed).
  virtual void reloadAt(const std::string& address) = 0;
  // Ends the page's process and everything it holds. True when the view will
  // report the end (the backend then calls PageHost::pageProcessEnded with
  // ProcessEnd::Asked, or when the report does not come in time); false when
  // the process is gone already or none could be ended.
  virtual bool endPageProcess() = 0;

  // Answers the call to; the reply's error text is PageHost::errorText's.
  virtual void sendAnswer(ReplyTo& to, PageReply& reply) = 0;
  // Delivers event name with its datum (JSON text) to the page.
  virtual void sendEvent(std::string_view name, const std::string& jsonData) = 0;
  virtual void setTheme(WindowTheme theme) = 0;
  // Puts text (UTF-8) on the clipboard with the marks that keep clipboard
  // managers and history from storing it; every copy of the backend's own is
  // wiped once the clipboard lets it go. False when the clipboard refused.
  virtual bool copySecretText(std::span<const uint8_t> text) = 0;
  // Keeps the window out of screen captures (excluded) or lets it in again;
  // does nothing where the system offers no such control.
  virtual void setCaptureExcluded(bool excluded) = 0;
  // Closes the window; the run ends.
  virtual void close() = 0;
};

}  // namespace desktop
