// What the window tests change in the Linux shell: WebKit automation allowed
// (so a WebDriver drives the real window), the web process kept across a
// renewal unless a test asks otherwise (a driver's session ends with it), the
// renewal's timing logged. The shipped module links no_automation.cpp, where
// each of these is off; only the test build compiles automation.cpp.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace desktop::webkitgtk::automation {

bool enabled();
// Lets a driver's session drive the view that view() returns.
void allow(WebKitWebContext* context, std::function<WebKitWebView*()> view);
// Whether a renewal ends the web process (always, in the shipped module).
bool endsWebProcessOnRenewal();
// A renewal of the view's page started now (the test build logs how long it takes).
void renewalStarted(WebKitWebView* view);

}  // namespace desktop::webkitgtk::automation
