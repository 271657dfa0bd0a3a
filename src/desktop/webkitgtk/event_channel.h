// The page's wait for events on Linux: the page asks with a script message
// ({events: true}) that the shell answers with every event queued since
// (a JSON array of {name, data}), once one is there. Events with nowhere to
// go yet wait, a bounded number of them. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/webkitgtk/gobject_ptr.h"

namespace desktop::webkitgtk {

class EventChannel {
 public:
  // Takes the page's messages to bindingName; fromOurPage says whether the
  // view shows our page.
  void connect(WebKitUserContentManager* manager, const std::string& bindingName,
               std::function<bool()> fromOurPage);
  // Events are delivered only while the window is open.
  void setOpen(bool open) { open_ = open; }
  void deliver(std::string_view name, const std::string& jsonData);
  void reset();

 private:
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* msg,
                            WebKitScriptMessageReply* reply, gpointer self);
  void wait(WebKitScriptMessageReply* reply, JSCValue* msg);

  std::function<bool()> fromOurPage_;
  bool open_ = false;
  ReplyPtr reply_;  // the page's pending request for events
  GPtr<JSCContext> context_;
  std::deque<std::string> queued_;
};

}  // namespace desktop::webkitgtk
