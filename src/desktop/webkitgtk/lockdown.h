// The Linux shell's lock-down: what the view may load, show and do. Only the
// page's origin, inline data and in-memory blobs load (a content filter,
// compiled before the page is loaded); navigation stays on the page; no
// window, download, permission, print, context menu, browser key or zoom.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "desktop/shell.h"
#include "desktop/webkitgtk/gobject_ptr.h"
#include "errs/error.h"

namespace desktop::webkitgtk {

// Everything the page does not use is off.
void configureSettings(WebKitSettings* settings);

// The content filter: compiled (on the engine's own thread) from start() on,
// installed once the compile is done; without it the page is not shown.
class ContentFilter {
 public:
  void start(const std::string& dataFolder);
  errs::Error install(WebKitUserContentManager* manager);
  void reset() { store_.reset(); }

 private:
  GPtr<WebKitUserContentFilterStore> store_;
  bool done_ = false;
  WebKitUserContentFilter* filter_ = nullptr;
  std::string error_;
};

// The view's signals that refuse what the page may not do; settings outlives the view.
void lockDownView(WebKitWebView* view, const ShellSettings& settings);

// Any WebKitGTK program opens a remote inspector, or loads a library into
// its web process, when these variables name one.
void forgetInspectorVariables();

// The sandbox leaves a note of its namespaces behind for each web process.
void removeSandboxNotes();

}  // namespace desktop::webkitgtk
