/*
 * Holds at most one unanswered page request and a queue of events, and answers the request with
 * the whole queue as one JSON text. onMessage passes a wanted message to wait, which stores the
 * request and calls deliver if events are queued; deliver also takes new events. reply_ and
 * context_ are set and cleared together, while the queue outlives a reset.
 */
#include "desktop/webkitgtk/event_channel.h"

#include <utility>

#include "desktop/json_text.h"

namespace desktop::webkitgtk {
namespace {

constexpr std::size_t kMaxQueuedEvents = 64;

}  // namespace

void EventChannel::connect(WebKitUserContentManager* manager, const std::string& bindingName,
                           std::function<bool()> fromOurPage) {
  fromOurPage_ = std::move(fromOurPage);
  const std::string signal = "script-message-with-reply-received::" + bindingName;
  // Connected before the handler is registered, so no message is missed; the bare pointer means
  // the channel must outlive the connection.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&EventChannel::onMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, bindingName.c_str(), nullptr);
}

gboolean EventChannel::onMessage(WebKitUserContentManager*, JSCValue* msg,
                                 WebKitScriptMessageReply* reply, gpointer self) {
  auto* channel = static_cast<EventChannel*>(self);
  if (!channel->fromOurPage_() || !jsc_value_is_object(msg)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  // Calls come through the web process's extension (byte arrays in memory
  // files); this channel carries only the page's wait for events.
  if (jsc_value_object_has_property(msg, "events")) {
    channel->wait(reply, msg);
  } else {
    webkit_script_message_reply_return_error_message(reply, "refused");
  }
  return TRUE;
}

void EventChannel::wait(WebKitScriptMessageReply* reply, JSCValue* msg) {
  // A newer request replaces an older one (a reloaded page).
  if (reply_) {
    GPtr<JSCValue> none(jsc_value_new_string(context_.get(), "[]"));
    webkit_script_message_reply_return_value(reply_.get(), none.get());
  }
  // The extra reference keeps the reply usable after the signal handler returns.
  reply_.reset(webkit_script_message_reply_ref(reply));
  context_.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(msg))));
  if (!queued_.empty()) deliver({}, {});
}

void EventChannel::deliver(std::string_view name, const std::string& jsonData) {
  if (!name.empty()) {
    // A 65th waiting event pushes out the oldest.
    if (queued_.size() == kMaxQueuedEvents) queued_.pop_front();
    // jsonData goes in unescaped, so it must already be valid JSON.
    queued_.push_back("{\"name\":" + jsonStringLiteral(name) + ",\"data\":" + jsonData + "}");
  }
  if (!reply_ || !open_) return;
  std::string batch = "[";
  for (const std::string& e : queued_) batch += (batch.size() > 1 ? "," : "") + e;
  batch += "]";
  queued_.clear();
  GPtr<JSCValue> value(jsc_value_new_string(context_.get(), batch.c_str()));
  webkit_script_message_reply_return_value(reply_.get(), value.get());
  // A reply answers one request; later events queue until the page asks again.
  reply_.reset();
  context_.reset();
}

void EventChannel::reset() {
  reply_.reset();
  context_.reset();
}

}  // namespace desktop::webkitgtk
