// Owners for the GLib and WebKit objects the shell keeps: each has one owner
// from its declaration on, which drops its reference.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

namespace desktop::webkitgtk {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

}  // namespace desktop::webkitgtk
