// The engine's own floor for the window's start-up: a GTK 3 window with a
// WebKitGTK view hardened as the shipped shell hardens its own (ephemeral
// context, sandboxed web process, the web-process extension folder, the same
// content filter compiled and in place before the load, the same settings,
// software drawing, a custom scheme answering with the same response
// headers), showing a trivial page instead of ours. What the shipped program
// takes above this program's time is ours: the page, its bindings, the
// bridge. It is timed beside the shipped program by first_paint_probe (see
// bench/desktop_goals.py).
//
//   engine_floor [EXTENSION FOLDER [PAGE FOLDER]]
//
// The extension folder defaults to the build's in the folder above this
// program's (the build's layout). With a page folder, its index.html,
// styles.css and app.js are served instead of the trivial page (our page
// without its bindings and bridge: what the page itself costs). SIGTERM
// closes the window and removes what it made. Started by first_paint_probe,
// it writes its start-up steps to standard error, in seconds since its exec:
//   floor steps main <s> gtk <s> filter <s> shown <s> mapped <s> committed <s> finished <s>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace {

constexpr const char* kScheme = "kavrin";
constexpr const char* kHost = "app";
// Scheme, host and trailing slash together. The filter rules below spell this origin out again, so
// a change to the scheme or host has to be made there too.
constexpr const char* kOrigin = "kavrin://app/";
// Order matters: the first rule blocks every load, and each later rule lifts that block for what
// it matches. A request for the page's own stylesheet matches rules one and two and goes through;
// an https request matches only the first and stays blocked.
constexpr const char* kFilterRules = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^kavrin://app/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}}
])";
// Styles and scripts must come from the page's own origin as files; inline ones are refused. That
// is why the trivial page links to a stylesheet.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'";

// The trivial page: a heading bar wide and bright enough for the probe to
// see at its first paint, in the engine's default sans-serif font.
constexpr std::string_view kPage =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"color-scheme\" content=\"dark\">\n<title>floor</title>\n"
    "<link rel=\"stylesheet\" href=\"/floor.css\">\n</head>\n"
    "<body><h1>Engine floor</h1><p>A trivial page from the program's own scheme.</p></body>\n"
    "</html>\n";
// Served at /floor.css, the path the page links to. The body background #040814 is the colour
// main() gives the view and the window.
constexpr std::string_view kStyle =
    "body { margin: 0; padding: 1rem; background: #040814; color: #e5edf7; font-family: sans-serif; }\n"
    "h1 { margin: 0 0 1rem; padding: 0.5rem 1rem; background: #18a0e0; color: #03111f; }\n";

// A response body and its Content-Type. The body must not be empty, since serve() answers an empty
// one as not found.
struct Served {
  std::string body;
  std::string type;
};

// Seconds since the probe's exec of this program, or since main without the probe.
class Steps {
 public:
  // The environment variable must hold a CLOCK_MONOTONIC reading in seconds, because now() is
  // subtracted from it. With a start of 100.000 and a clock at 100.125, the first item is "main
  // 0.125".
  Steps() {
    const char* t0 = g_getenv("FIRST_PAINT_PROBE_START");
    start_ = t0 != nullptr ? std::strtod(t0, nullptr) : now();
    mark("main");
  }
  // Only appends to the line in memory, so noting a step costs no output while start-up is being
  // timed. Items appear in the order of the calls.
  void mark(const char* step) {
    char item[48];
    std::snprintf(item, sizeof item, " %s %.3f", step, now() - start_);
    line_ += item;
  }
  // Once the page has finished loading.
  void report() {
    // A second finished load prints nothing, so there is at most one line per process.
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "floor steps%s\n", line_.c_str());
  }

 private:
  // The monotonic clock is not moved by changes to the wall clock, and its readings can be
  // compared between processes on the same machine.
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  double start_ = 0;
  std::string line_;
  bool reported_ = false;
};

// State shared by main() and the callbacks, which receive its address as their data pointer. It
// lives in main()'s frame and so must stay in place until the main loop has ended.
struct Floor {
  Steps steps;
  // The transparent comparator lets serve() look up a string_view without building a string. The
  // map is filled before the scheme is registered and must not change afterwards, because
  // responses point into it.
  std::map<std::string, Served, std::less<>> files;  // by path
  std::string dataFolder;
  WebKitUserContentFilter* filter = nullptr;
  // Kept apart from the filter pointer, which is null both while compiling and after a failure;
  // this flag says that the attempt has ended.
  bool filterDone = false;
  std::string filterError;
  // Null once the window is destroyed, which tells the signal handler that nothing is left to
  // close.
  GtkWidget* window = nullptr;
};

// Answers a request for the custom scheme from the in-memory files. The host must match and the
// path must be a key of the map; a malformed address, another host or an unknown path leaves the
// body empty and ends in the not-found error.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& files = static_cast<const Floor*>(data)->files;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  std::string_view body, type;
  if (uri != nullptr && g_strcmp0(g_uri_get_host(uri), kHost) == 0) {
    // The path excludes any query or fragment, so the start address looks up "/" and the
    // stylesheet "/floor.css".
    const auto found = files.find(std::string_view(g_uri_get_path(uri)));
    if (found != files.end()) {
      body = found->second.body;
      type = found->second.type;
    }
  }
  // The views refer to the map's strings, not to the parsed address, so it can be released here.
  if (uri != nullptr) g_uri_unref(uri);
  if (body.empty()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Wraps the map's bytes without copying them, so the stored body has to outlive the stream.
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, as the response does to the stream below, so
  // the local ones are dropped at once.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // A string_view does not promise a terminating NUL, and the calls below need a C string.
  const std::string contentType(type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kPolicy);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Switches the listed features off by property name and forces software drawing. It runs before
// the view is created, so the view starts with these values.
void configureSettings(WebKitSettings* settings) {
  const char* off[] = {"enable-developer-extras",
                       "javascript-can-open-windows-automatically",
                       "javascript-can-access-clipboard",
                       "enable-page-cache",
                       "enable-back-forward-navigation-gestures",
                       "enable-media",
                       "enable-media-stream",
                       "enable-mediasource",
                       "enable-encrypted-media",
                       "enable-webaudio",
                       "enable-webgl",
                       "enable-webrtc",
                       "enable-fullscreen",
                       "enable-site-specific-quirks",
                       "enable-html5-local-storage",
                       "enable-html5-database",
                       "enable-java",
                       "enable-plugins",
                       "allow-file-access-from-file-urls",
                       "allow-universal-access-from-file-urls",
                       "allow-modal-dialogs",
                       "enable-write-console-messages-to-stdout"};
  // Property names differ between WebKitGTK releases. Asking the class first skips those this one
  // lacks, where g_object_set would print a warning.
  GObjectClass* klass = G_OBJECT_GET_CLASS(settings);
  for (const char* name : off)
    if (g_object_class_find_property(klass, name) != nullptr)
      g_object_set(settings, name, FALSE, nullptr);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Returning TRUE tells WebKit that the decision has been made, so each such path first calls use
// or ignore. FALSE leaves the decision to WebKit's default handling.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The prefix ends in a slash, so a host that merely begins with "app", such as "apple", does
    // not match.
    if (uri != nullptr && g_str_has_prefix(uri, kOrigin))
      webkit_policy_decision_use(d);
    else
      webkit_policy_decision_ignore(d);
    return TRUE;
  }
  // A response of a type the view cannot display is dropped; other responses fall through to the
  // default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
      !webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d))) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

// Goes two levels up from the executable: for /b/bench/engine_floor it gives /b followed by the
// configured folder name. If the link cannot be read the result is empty, which main() reports as
// a missing folder.
std::string defaultExtensionFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (exe.parent_path().parent_path() / KAVRIN_WEB_EXTENSION_FOLDER).string();
}

// Deletes the entries in the runtime folder's .flatpak directory that carry this process's id.
// main() calls it after the window and its own web context reference are gone.
void removeSandboxNotes() {
  // The closing dash keeps process 123 from matching entries of process 1234.
  const std::string prefix = "webkit-" + std::to_string(getpid()) + "-";
  std::error_code ec;
  // With the error code, a missing folder ends the loop at once instead of throwing.
  for (std::filesystem::directory_iterator it(std::string(g_get_user_runtime_dir()) + "/.flatpak", ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) {
      // A separate error code, so one entry that cannot be removed does not stop the walk, which
      // ends when ec is set.
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

// Replaces out with the whole file. A file that cannot be opened gives false, but an empty one
// gives true, so the caller tests for emptiness separately.
bool readFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  // The environment is settled before GTK and WebKit start, because the libraries read it and
  // child processes inherit it.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  g_unsetenv("WEBKIT_INJECTED_BUNDLE_PATH");
  // Turns off Mesa's shader cache on disk, so a run neither gains from an earlier one nor leaves
  // files behind. TRUE overrides a value already set.
  g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
  g_setenv("MESA_GLSL_CACHE_DISABLE", "true", TRUE);
  const std::string extensions = argc > 1 ? argv[1] : defaultExtensionFolder();
  std::error_code ec;
  // Problems found before the web context is created exit with 2; a content filter that fails to
  // compile exits with 1.
  if (extensions.empty() || !std::filesystem::is_directory(extensions, ec)) {
    std::fprintf(stderr, "no web-process extension folder: %s\n", extensions.c_str());
    return 2;
  }
  // Constructing this records the "main" step, so it comes before GTK is initialised.
  Floor floor;
  // Unlike gtk_init, this returns FALSE without a display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  floor.steps.mark("gtk");
  if (argc > 2) {
    const std::filesystem::path page = argv[2];
    const std::pair<const char*, const char*> files[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"styles.css", "text/css; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"}};
    for (const auto& [name, type] : files) {
      Served served{{}, type};
      if (!readFile(page / name, served.body) || served.body.empty()) {
        std::fprintf(stderr, "cannot read %s\n", (page / name).c_str());
        return 2;
      }
      // index.html is stored as "/", the path the view loads; the others keep their names, as in
      // "/app.js".
      floor.files[std::string(name) == "index.html" ? "/" : "/" + std::string(name)] = std::move(served);
    }
  } else {
    floor.files["/"] = {std::string(kPage), "text/html; charset=utf-8"};
    floor.files["/floor.css"] = {std::string(kStyle), "text/css; charset=utf-8"};
  }
  {
    const std::string pattern = (std::filesystem::temp_directory_path(ec) / "kavrin-floor-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer.
    std::string buffer = pattern;
    if (ec || mkdtemp(buffer.data()) == nullptr) {
      std::fprintf(stderr, "no data folder\n");
      return 2;
    }
    floor.dataFolder = buffer;
  }

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The sandbox has to be chosen before the context starts a web process, as does the extension
  // folder below.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_enabled(context, FALSE);
  webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_cookie_manager_set_accept_policy(
      webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context)),
      WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
  // Registered before the load, with the shared state as its data. There is no destroy function
  // because main() owns that state.
  webkit_web_context_register_uri_scheme(context, kScheme, &serve, &floor, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The compiled filter goes into the temporary folder, so removing that folder at exit removes it
  // too.
  const std::string store_path = floor.dataFolder + "/content-filters";
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_path.c_str());
  GBytes* rules = g_bytes_new_static(kFilterRules, std::strlen(kFilterRules));
  // Compiles the rules asynchronously. The callback runs from the main context, which the waiting
  // loop further down has to turn for it to arrive.
  webkit_user_content_filter_store_save(
      store, "kavrin-offline", rules, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* f = static_cast<Floor*>(data);
        GError* error = nullptr;
        f->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source),
                                                                 result, &error);
        if (f->filter == nullptr) f->filterError = error != nullptr ? error->message : "?";
        if (error != nullptr) g_error_free(error);
        // Set on success and on failure alike; otherwise the waiting loop would never end.
        f->filterDone = true;
      },
      &floor);
  g_bytes_unref(rules);

  WebKitSettings* settings = webkit_settings_new();
  configureSettings(settings);
  // The context and the content manager can only be given at construction, so the view is built
  // with g_object_new.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                            settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  // 4, 8, 20 is #040814, the page's own background, so the view does not flash another colour
  // before the first paint.
  const GdkRGBA bg{4 / 255.0, 8 / 255.0, 20 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&decidePolicy), nullptr);
  // Returning TRUE keeps the context menu from appearing.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
                     webkit_permission_request_deny(r);
                     return TRUE;
                   }),
                   nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(view));

  // The page loads only once the filter is in place.
  while (!floor.filterDone) g_main_context_iteration(nullptr, TRUE);
  // This return bypasses the removal at the end of main(), so the data folder is deleted here.
  if (floor.filter == nullptr) {
    std::fprintf(stderr, "content filter: %s\n", floor.filterError.c_str());
    std::filesystem::remove_all(floor.dataFolder, ec);
    return 1;
  }
  floor.steps.mark("filter");
  // Added before the load starts, so the first request is already filtered. The manager keeps its
  // own reference, and ours is dropped next.
  webkit_user_content_manager_add_filter(content, floor.filter);
  webkit_user_content_filter_unref(floor.filter);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // The load starts before the window exists. Its commit and finish are delivered through the main
  // loop, which next runs in gtk_main(), so the load-changed handler connected below still sees
  // them.
  webkit_web_view_load_uri(view, kOrigin);

  floor.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(floor.window), "engine floor");
  gtk_window_set_default_size(GTK_WINDOW(floor.window), 820, 700);
  GdkGeometry hints{};
  hints.min_width = 580;
  hints.min_height = 560;
  gtk_window_set_geometry_hints(GTK_WINDOW(floor.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(floor.window), GTK_WIN_POS_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: rgba(4,8,20,1.000); }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(floor.window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // Closing the window by hand and closing it by signal both end here. Clearing the pointer
  // prevents a second destroy, and leaving gtk_main() lets the removal steps after it run.
  g_signal_connect(floor.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Floor*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   &floor);
  // GLib runs these callbacks from the main loop, not inside the signal handler itself, so they
  // may call GTK.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          auto* f = static_cast<Floor*>(data);
          if (f->window != nullptr) gtk_widget_destroy(f->window);
          // The source stays installed, so a second signal during shutdown finds a null window and
          // does nothing instead of killing the process before the folders are removed.
          return G_SOURCE_CONTINUE;
        },
        &floor);
  }
  g_signal_connect(floor.window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Floor*>(data)->steps.mark("mapped");
                     // FALSE lets other handlers see the event as well.
                     return FALSE;
                   }),
                   &floor);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* f = static_cast<Floor*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) f->steps.mark("committed");
                     // The report is printed as soon as loading ends, while the window stays open,
                     // so a reader need not wait for exit.
                     if (event == WEBKIT_LOAD_FINISHED) {
                       f->steps.mark("finished");
                       f->steps.report();
                     }
                   }),
                   &floor);
  gtk_container_add(GTK_CONTAINER(floor.window), GTK_WIDGET(view));
  gtk_widget_show_all(floor.window);
  // Marks the return of the show call. The map event is handled later in gtk_main(), so "shown"
  // precedes "mapped" in the line.
  floor.steps.mark("shown");
  gtk_main();

  // Reached once the window, and the view inside it, has been destroyed. These drop main()'s own
  // references before the files on disk are removed.
  g_object_unref(store);
  g_object_unref(content);
  g_object_unref(context);
  removeSandboxNotes();
  std::filesystem::remove_all(floor.dataFolder, ec);
  return 0;
}
