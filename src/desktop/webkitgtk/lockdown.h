// The Linux shell's lock-down: what the view may load, show and do. Only the
// page's origin, inline data and in-memory blobs load (a content filter,
// compiled before the page is loaded); navigation stays on the page; no
// window, download, permission, print, context menu, browser key or zoom.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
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
  struct FilterUnref {
    void operator()(WebKitUserContentFilter* f) const { webkit_user_content_filter_unref(f); }
  };
  bool done_ = false;
  std::unique_ptr<WebKitUserContentFilter, FilterUnref> filter_;
  std::string error_;
};

// The view's signals that refuse what the page may not do; settings outlives the view.
void lockDownView(WebKitWebView* view, const ShellSettings& settings);

// Any WebKitGTK program opens a remote inspector, or loads a library into
// its web process, when these variables name one.
void forgetInspectorVariables();
// Any WebKitGTK program starts its web processes without their sandbox when
// this variable is set; it is cleared in every run.
void keepTheSandbox();

// The sandbox leaves a note of its namespaces behind for each web process.
void removeSandboxNotes();

// The file chooser adds every file it opens to the list of recent files in
// the user's data folder, on disk and across runs; with that list turned
// off, GTK empties the user's list (every program's) instead. So GTK's idea
// of the user's data folder, read once at its first use, is our data folder
// (before gtk_init); the variable itself is given back for everything else
// (fonts, the web processes). Then the list is turned off (after gtk_init).
void pointGtkUserDataAt(const std::string& dataFolder);
void turnOffRecentFiles();

}  // namespace desktop::webkitgtk
