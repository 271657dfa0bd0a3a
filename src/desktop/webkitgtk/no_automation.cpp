// The shipped module: no automation (see automation.h).
#include "desktop/webkitgtk/automation.h"

namespace desktop::webkitgtk::automation {

bool enabled() { return false; }
void allow(WebKitWebContext*, std::function<WebKitWebView*()>) {}
bool endsWebProcessOnRenewal() { return true; }
void renewalStarted(WebKitWebView*) {}

}  // namespace desktop::webkitgtk::automation
