// The window tests' build of the Linux shell (see automation.h); never shipped.
#include "desktop/webkitgtk/automation.h"

#include <cstdio>
#include <utility>

namespace desktop::webkitgtk::automation {

bool enabled() { return true; }

void allow(WebKitWebContext* context, std::function<WebKitWebView*()> view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Kept for the rest of the process, as the context that calls it.
  auto* viewOf = new std::function<WebKitWebView*()>(std::move(view));
  g_signal_connect(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer viewOf) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "kavrin-desktop-automation");
        webkit_application_info_set_version(info, 1, 0, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer viewOf) -> WebKitWebView* {
                           return (*static_cast<std::function<WebKitWebView*()>*>(viewOf))();
                         }),
                         viewOf);
      }),
      viewOf);
}

// A driver's session ends with the web process it drives, so this build
// reloads in place unless a test asks for the shipped behaviour (and gives up
// its session).
bool endsWebProcessOnRenewal() { return g_getenv("KAVRIN_TESTING_ONLY_END_WEB_PROCESS") != nullptr; }

namespace {

// The benchmark's figure: a renewal's start to the fresh page's load, in
// microseconds, one line per renewal.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  auto* started = static_cast<gint64*>(g_object_get_data(G_OBJECT(view), "kavrin-renewal-start"));
  const char* log = g_getenv("KAVRIN_TESTING_ONLY_RENEWAL_LOG");
  if (event != WEBKIT_LOAD_FINISHED || started == nullptr || *started == 0 || log == nullptr) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%lld\n", static_cast<long long>(g_get_monotonic_time() - *started));
    std::fclose(f);
  }
  *started = 0;
}

}  // namespace

void renewalStarted(WebKitWebView* view) {
  auto* started = static_cast<gint64*>(g_object_get_data(G_OBJECT(view), "kavrin-renewal-start"));
  if (started == nullptr) {
    started = g_new0(gint64, 1);
    g_object_set_data_full(G_OBJECT(view), "kavrin-renewal-start", started, g_free);
    g_signal_connect(view, "load-changed", G_CALLBACK(&onLoadChanged), nullptr);
  }
  *started = g_get_monotonic_time();
}

}  // namespace desktop::webkitgtk::automation
