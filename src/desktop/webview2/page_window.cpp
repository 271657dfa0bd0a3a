/*
 * Takes the window and its view through one run and keeps the chosen theme applied to both. exec
 * opens the environment, the window and the view in that order, then pumps messages until
 * closeWindow quits the loop, and teardown undoes it all.
 */
#include "desktop/webview2/page_window.h"

#include <utility>

#include "desktop/webview2/capture_exclusion.h"
#include "desktop/webview2/console_close.h"
#include "desktop/webview2/dwm.h"
#include "desktop/webview2/secret_clipboard.h"

namespace desktop::webview2 {

errs::Error PageWindow::exec() {
  // Nothing needs undoing yet if this fails; after openWindow even a half-made window does.
  if (errs::Error e = view_.openEnvironment(loader_); !e.ok()) return e;
  if (errs::Error e = openWindow(); !e.ok()) {
    teardown();
    return e;
  }
  view_.create(window_.handle());
  Window::runMessageLoop();
  teardown();
  return host_.failure();
}

errs::Error PageWindow::openWindow() {
  if (errs::Error e = window_.create(); !e.ok()) return e;
  // The queue needs the window's wake, so tasks posted earlier are dropped by post.
  tasks_ = std::make_unique<UiTaskQueue>(window_.postedTasksWake());
  // Before show, so that the title bar first appears in its right colour.
  applyTheme(settings_.initialTheme);
  closeOnConsoleEvents(window_.handle());
  window_.show();
  return {};
}

bool PageWindow::copySecretText(std::span<const uint8_t> text) {
  return window_.handle() != nullptr && webview2::copySecretText(window_.handle(), text);
}

void PageWindow::setCaptureExcluded(bool excluded) {
  if (window_.handle() != nullptr) webview2::setCaptureExcluded(window_.handle(), excluded);
}

void PageWindow::onSystemSettingsChanged() {
  if (theme_ == WindowTheme::SystemDefault) applyTheme(theme_);
}

void PageWindow::applyTheme(WindowTheme theme) {
  // Remembered for onViewLockedDown, which applies it again once the view can take it.
  theme_ = theme;
  const bool dark =
      theme == WindowTheme::Dark || (theme == WindowTheme::SystemDefault && systemPrefersDark());
  setDarkTitleBar(window_.handle(), dark);
  view_.setColorScheme(theme);
}

void PageWindow::closeWindow() {
  // Makes a second request to close do nothing.
  if (view_.closing()) return;
  view_.beginClose();
  host_.closing();
  window_.hide();
  Window::quit();
}

void PageWindow::teardown() {
  view_.beginClose();
  host_.closing();
  // Calls still running finish and their answers are dropped.
  host_.stop();
  // The view goes before the window that is its parent.
  view_.release();
  if (window_.handle() != nullptr) {
    window_.destroy();
    closeOnConsoleEvents(nullptr);
  }
}

}  // namespace desktop::webview2
