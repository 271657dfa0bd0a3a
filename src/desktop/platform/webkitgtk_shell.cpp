// The Linux shell: one GTK 3 window holding a WebKitGTK view that shows the
// embedded page from the origin kavrin://app and can reach nothing else.
// GTK, WebKit and JavaScriptCore objects are touched on the main thread only;
// page calls run on two call queues (decryptions, and the quick calls) and
// come back through the main context, as do events and theme changes from
// other threads.
//
// Page calls come through our web-process extension, not the engine's
// script messages (which turn byte arrays into copies this program cannot
// wipe): each byte array travels in a memory file whose descriptor goes with
// the message, is read into wipeable storage here and the file emptied; the
// answer's bytes go back the same way. The page's process, which holds the
// plaintext and the password, is ended after every wipe and expiry and the
// page loaded afresh in a new one.
#include "desktop/platform/webkitgtk_shell.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/bindings_script.h"
#include "desktop/page_host.h"
#include "desktop/page_message.h"
#include "desktop/webkitgtk/wire.h"

namespace desktop {
namespace {

using wire::kHost;
using wire::kOrigin;
using wire::kScheme;
constexpr const char* kFilterId = "kavrin-offline";
// Only our origin, inline data and in-memory blobs (a chosen file is read
// through a blob) may load; everything else is blocked before it is fetched.
constexpr const char* kFilterRules = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^kavrin://app/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}}
])";
// The web-process extension: alone in a folder beside the executable (the
// engine loads every module of that folder).
constexpr const char* kWebExtensionFolder = "kavrin-dec-web";
constexpr const char* kWebExtensionFile = "kavrin-dec-web-extension.so";
constexpr std::size_t kMaxQueuedEvents = 64;

#ifdef KAVRIN_TESTING_ONLY_AUTOMATION
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif

// One owner per GLib object.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;


// A page call, kept for its answer.
struct PendingReply final : ReplyTo {
  explicit PendingReply(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  GPtr<WebKitUserMessage> message;
};

// The folder of the web-process extension, beside the running executable.
std::string webExtensionFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return (exe.parent_path() / kWebExtensionFolder).string();
}

class Run final : public PageBackend {
 public:
  explicit Run(const ShellSettings& s) : s_(s), host_(s, *this) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  errs::Error exec();

  // PageBackend.
  void post(std::function<void()> task) override;
  void flushPosted() override;
  void load(const std::string& address) override;
  void reloadAt(const std::string& address) override;
  bool endPageProcess() override;
  void sendAnswer(ReplyTo& to, PageReply& reply) override;
  void sendEvent(std::string_view name, const std::string& jsonData) override {
    deliverEvent(name, jsonData);
  }
  void setTheme(WindowTheme theme) override { applyTheme(theme); }
  void close() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

 private:
  void deliverEvent(std::string_view name, const std::string& jsonData);
  void applyTheme(WindowTheme theme);
  errs::Error build();
  void configureSettings(WebKitSettings* settings);
  void startFilterCompile();
  errs::Error installFilter();
  void teardown();

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* msg,
                            WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* ev, gpointer);
  static gboolean onScroll(GtkWidget*, GdkEventScroll* ev, gpointer);
  static int onDisplayLost(Display*);
  static void onDisplayLostExit(Display*, void* self);

  void serve(WebKitURISchemeRequest* request);
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  void handleCall(WebKitUserMessage* message);
  void onUriChanged();
  void releasePrimarySelection();
  void answerEvents(WebKitScriptMessageReply* reply, JSCValue* msg);
  bool fromOurPage() const;
  void emergencyCleanup();

  const ShellSettings& s_;
  bool windowOpen_ = false;
  bool closeRequested_ = false;  // by a signal, possibly before the window was up
  struct FilterCompile {
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
    std::string error;
  } filterCompile_;

  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> contentManager_;
  GPtr<WebKitUserContentFilterStore> filterStore_;
  GtkWidget* window_ = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;
  gboolean initialPreferDark_ = FALSE;
  gint64 renewStartedUs_ = 0;  // for the test build's timing of a renewal

  // The page's pending request for events, and events with nowhere to go yet.
  ReplyPtr eventReply_;
  GPtr<JSCContext> eventContext_;
  std::deque<std::string> queuedEvents_;

  // Last: it ends the run (its calls, its tasks) before the view's objects go.
  PageHost host_;
};

static_assert(wire::kOrigin == kPageAddress);

void Run::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void Run::flushPosted() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void Run::load(const std::string& address) { webkit_web_view_load_uri(view_, address.c_str()); }

// Xlib cannot carry on without its display; GTK's own handler ends the
// process without unwinding. Returning here hands over to the exit handler,
// which wipes and removes the data folder first.
int Run::onDisplayLost(Display*) { return 0; }

void Run::onDisplayLostExit(Display*, void* self) {
  static_cast<Run*>(self)->emergencyCleanup();
  _exit(1);
}

void Run::emergencyCleanup() {
  host_.stopPosting();
  host_.shutdownNow();
  std::error_code ignored;
  std::filesystem::remove_all(s_.dataFolder, ignored);
}

errs::Error Run::exec() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    XSetIOErrorHandler(&Run::onDisplayLost);
    XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), &Run::onDisplayLostExit,
                           this);
  }
  // Interrupt, terminate and hang-up close the window the normal way, also
  // while it is still being built.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          auto* run = static_cast<Run*>(self);
          run->closeRequested_ = true;
          if (run->window_ != nullptr) gtk_widget_destroy(run->window_);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  if (errs::Error e = build()) {
    teardown();
    return e;
  }
  if (closeRequested_) {
    teardown();
    return host_.failure();
  }
  host_.started();
  gtk_main();
  teardown();
  return host_.failure();
}

errs::Error Run::build() {
  // The order is the start-up time: the web process starts only when the page
  // is loaded, and the page is loaded only once the content filter is in
  // place. So the filter compiles (on the engine's own thread) while the
  // view is made, the page loads, and the window is built while the web
  // process starts.
  context_.reset(webkit_web_context_new_ephemeral());
  // The web process runs in its own namespaces, without network access.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  webkit_web_context_set_spell_checking_enabled(context_.get(), FALSE);
  // Our extension makes each web process non-dumpable; without it the page
  // would run in a process any other process of the user could read.
  {
    const std::string folder = webExtensionFolder();
    std::error_code ec;
    if (folder.empty() ||
        !std::filesystem::is_regular_file(std::filesystem::path(folder) / kWebExtensionFile, ec))
      return errs::Error::plain("缺少网页进程扩展：" + folder + "/" + kWebExtensionFile);
    webkit_web_context_set_web_extensions_directory(context_.get(), folder.c_str());
  }
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_.get());
  webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(data),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
  webkit_web_context_register_uri_scheme(context_.get(), kScheme, &Run::onSchemeRequest, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  if constexpr (kAutomation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(
        context_.get(), "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "kavrin-desktop-automation");
          webkit_application_info_set_version(info, 1, 0, 0);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                return static_cast<Run*>(self)->view_;
              }),
              self);
        }),
        this);
  }

  contentManager_.reset(webkit_user_content_manager_new());
  startFilterCompile();
  const std::string signal = "script-message-with-reply-received::" + s_.bindingName;
  g_signal_connect(contentManager_.get(), signal.c_str(), G_CALLBACK(&Run::onMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      contentManager_.get(), s_.bindingName.c_str(), nullptr);
  {
    const auto scripts = webkitGtkBindingsScript();  // this shell's, then the shared part
    const std::string source =
        bindingsSource(scripts[0], scripts[1], s_.bindingName, s_.bound->methods(), kOrigin);
    const std::string allowed = std::string(kOrigin) + "*";
    const char* allowList[] = {allowed.c_str(), nullptr};
    WebKitUserScript* user =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), user);
    webkit_user_script_unref(user);
  }

  GPtr<WebKitSettings> settings(webkit_settings_new());
  configureSettings(settings.get());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "settings", settings.get(), "user-content-manager",
                                       contentManager_.get(), "is-controlled-by-automation",
                                       kAutomation ? TRUE : FALSE, nullptr));
  const GdkRGBA bg{s_.background.r / 255.0, s_.background.g / 255.0, s_.background.b / 255.0,
                   s_.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &bg);
  // The view asks to close (a driver ending its session): close the window.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* run = static_cast<Run*>(self);
                     if (run->window_ != nullptr) gtk_widget_destroy(run->window_);
                   }),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Run::onDecidePolicy), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(&Run::onUserMessage), this);
  // A web process that ended unasked (a crash, the memory limit) took the
  // page with it; one this shell ended is reported as ended by the API.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason why,
                                  gpointer self) {
                     if (why != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
                       static_cast<Run*>(self)->host_.pageProcessEnded(ProcessEnd::Unasked);
                   }),
                   this);
  if constexpr (kAutomation) {
    // The benchmark's figure: a renewal's start to the fresh page's load, in
    // microseconds, one line per renewal.
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       auto* run = static_cast<Run*>(self);
                       const char* log = g_getenv("KAVRIN_TESTING_ONLY_RENEWAL_LOG");
                       if (event != WEBKIT_LOAD_FINISHED || run->renewStartedUs_ == 0 || !log) return;
                       if (FILE* f = std::fopen(log, "a")) {
                         std::fprintf(f, "%lld\n", static_cast<long long>(g_get_monotonic_time() -
                                                                          run->renewStartedUs_));
                         std::fclose(f);
                       }
                       run->renewStartedUs_ = 0;
                     }),
                     this);
  }
  g_signal_connect(view_, "notify::uri", G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer self) {
                     static_cast<Run*>(self)->onUriChanged();
                   }),
                   this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  if (!s_.contextMenu) {
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
  g_signal_connect(
      view_, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
        webkit_permission_request_deny(r);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(
      view_, "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }),
      nullptr);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(&Run::onKeyPress), this);
  if (!s_.zoomByKeyboardOrWheel) {
    g_signal_connect(view_, "scroll-event", G_CALLBACK(&Run::onScroll), nullptr);
    g_signal_connect(view_, "notify::zoom-level",
                     G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                       if (webkit_web_view_get_zoom_level(v) != 1.0)
                         webkit_web_view_set_zoom_level(v, 1.0);
                     }),
                     nullptr);
  }
  // Nothing dropped on the window may navigate or load.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  if (errs::Error e = installFilter()) {
    g_object_ref_sink(view_);
    g_object_unref(view_);
    view_ = nullptr;
    return e;
  }
  GtkSettings* gtkSettings = gtk_settings_get_default();
  g_object_get(gtkSettings, "gtk-application-prefer-dark-theme", &initialPreferDark_, nullptr);
  applyTheme(s_.initialTheme);
  host_.showPage();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), s_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), s_.width, s_.height);
  GdkGeometry hints{};
  hints.min_width = s_.minWidth;
  hints.min_height = s_.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  {
    // The window's own background, so no light frame shows before the page paints.
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }",
                  s_.background.r, s_.background.g, s_.background.b, s_.background.a / 255.0);
    GPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* run = static_cast<Run*>(self);
                     run->window_ = nullptr;
                     run->view_ = nullptr;
                     run->windowOpen_ = false;
                     run->host_.closing();
                     // (A close asked for while the window was being built
                     // comes before the main loop runs.)
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  windowOpen_ = true;
  return {};
}

void Run::configureSettings(WebKitSettings* settings) {
  // Everything the page does not use is off. The view has no developer tools
  // and no status bar; WebKitGTK has no fraudulent-website check to turn off.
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
  GObjectClass* klass = G_OBJECT_GET_CLASS(settings);
  for (const char* name : off)
    if (g_object_class_find_property(klass, name) != nullptr)
      g_object_set(settings, name, FALSE, nullptr);
  // Software drawing is the quickest first paint and the sturdiest on odd GPU stacks.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void Run::startFilterCompile() {
  const std::string storePath = s_.dataFolder + "/content-filters";
  filterStore_.reset(webkit_user_content_filter_store_new(storePath.c_str()));
  GBytes* rules = g_bytes_new_static(kFilterRules, std::strlen(kFilterRules));
  webkit_user_content_filter_store_save(
      filterStore_.get(), kFilterId, rules, nullptr,
      +[](GObject* store, GAsyncResult* result, gpointer self) {
        FilterCompile& compile = static_cast<Run*>(self)->filterCompile_;
        GError* error = nullptr;
        compile.filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        if (compile.filter == nullptr) compile.error = error ? error->message : "?";
        if (error) g_error_free(error);
        compile.done = true;
      },
      this);
  g_bytes_unref(rules);
}

errs::Error Run::installFilter() {
  // The compile's answer comes through the main context, which has nothing
  // else to run yet.
  while (!filterCompile_.done) g_main_context_iteration(nullptr, TRUE);
  // Without the filter the page is not shown at all.
  if (filterCompile_.filter == nullptr)
    return errs::Error::plain("无法启用内容过滤: " + filterCompile_.error);
  webkit_user_content_manager_add_filter(contentManager_.get(), filterCompile_.filter);
  webkit_user_content_filter_unref(filterCompile_.filter);
  filterCompile_.filter = nullptr;
  return {};
}

void Run::teardown() {
  releasePrimarySelection();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  // Running calls finish and their answers are dropped (the window is gone).
  host_.stop();
  eventReply_.reset();
  eventContext_.reset();
  applyTheme(initialPreferDark_ ? WindowTheme::Dark : WindowTheme::SystemDefault);
  filterStore_.reset();
  contentManager_.reset();
  context_.reset();
  // The sandbox leaves a note of its namespaces behind for each web process.
  const char* runtime = g_get_user_runtime_dir();
  const std::string prefix = "webkit-" + std::to_string(getpid()) + "-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(std::string(runtime) + "/.flatpak", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

void Run::applyTheme(WindowTheme theme) {
  // GTK 3 keeps the preference per screen; it marks the window dark for the
  // window manager and switches the page's prefers-color-scheme.
  const gboolean dark =
      theme == WindowTheme::Dark || (theme == WindowTheme::SystemDefault && initialPreferDark_);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void Run::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Run*>(self)->serve(request);
}

void Run::serve(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  std::optional<std::string_view> path;
  if (uri != nullptr && g_strcmp0(g_uri_get_host(uri), kHost) == 0 && g_uri_get_port(uri) == -1 &&
      g_uri_get_query(uri) == nullptr && g_uri_get_userinfo(uri) == nullptr)
    path = g_uri_get_path(uri);
  const FileAnswer answer = host_.serve(method != nullptr ? method : "", path);
  if (uri != nullptr) g_uri_unref(uri);
  const Asset* found = answer.file;
  if (found == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* body = g_bytes_new_static(found->body.data(), found->body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(found->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // Once headers are given, the content type is taken from them alone.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string type(found->contentType);
  for (const Header& h : host_.headersFor(*found)) {
    const std::string name(h.name);
    soup_message_headers_append(headers, name.c_str(), h.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

bool Run::fromOurPage() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && std::string_view(uri).starts_with(kOrigin);
}

gboolean Run::onMessage(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                        gpointer self) {
  auto* run = static_cast<Run*>(self);
  if (!run->fromOurPage() || !jsc_value_is_object(msg)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  // Calls come through the web process's extension (byte arrays in memory
  // files); this channel carries only the page's wait for events.
  if (jsc_value_object_has_property(msg, "events")) {
    run->answerEvents(reply, msg);
  } else {
    webkit_script_message_reply_return_error_message(reply, "refused");
  }
  return TRUE;
}

void Run::answerEvents(WebKitScriptMessageReply* reply, JSCValue* msg) {
  // A newer request replaces an older one (a reloaded page).
  if (eventReply_) {
    GPtr<JSCValue> none(jsc_value_new_string(eventContext_.get(), "[]"));
    webkit_script_message_reply_return_value(eventReply_.get(), none.get());
  }
  eventReply_.reset(webkit_script_message_reply_ref(reply));
  eventContext_.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(msg))));
  if (!queuedEvents_.empty()) deliverEvent({}, {});
}

void Run::deliverEvent(std::string_view name, const std::string& jsonData) {
  if (!name.empty()) {
    if (queuedEvents_.size() == kMaxQueuedEvents) queuedEvents_.pop_front();
    queuedEvents_.push_back("{\"name\":" + jsonStringLiteral(name) + ",\"data\":" + jsonData + "}");
  }
  if (!eventReply_ || !windowOpen_) return;
  std::string batch = "[";
  for (const std::string& e : queuedEvents_) batch += (batch.size() > 1 ? "," : "") + e;
  batch += "]";
  queuedEvents_.clear();
  GPtr<JSCValue> value(jsc_value_new_string(eventContext_.get(), batch.c_str()));
  webkit_script_message_reply_return_value(eventReply_.get(), value.get());
  eventReply_.reset();
  eventContext_.reset();
}

// A byte array from the page's process: read out of the memory file it came
// in, which is then emptied. Only this process's wipeable copy remains.
std::optional<zorerid::SecretBytes> bytesFromFile(GUnixFDList* fds, int index) {
  if (fds == nullptr || index < 0 || index >= g_unix_fd_list_get_length(fds)) return std::nullopt;
  const int fd = g_unix_fd_list_get(fds, index, nullptr);
  if (fd < 0) return std::nullopt;
  std::optional<zorerid::SecretBytes> out;
  if (const auto size = wire::memfile::receivedSize(fd)) {
    zorerid::SecretBytes bytes(*size);
    if (wire::memfile::readAndEmpty(fd, bytes.data(), bytes.size())) out.emplace(std::move(bytes));
  } else {
    wire::memfile::empty(fd);
  }
  close(fd);
  return out;
}

gboolean Run::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* run = static_cast<Run*>(self);
  if (g_strcmp0(webkit_user_message_get_name(message), wire::kCallMessage) != 0) return FALSE;
  run->handleCall(message);
  return TRUE;
}

void Run::handleCall(WebKitUserMessage* message) {
  PendingReply to(message);
  // Every file that came with the call is emptied and closed, also when the
  // call is refused.
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  auto args = std::make_shared<std::vector<PageArg>>();
  std::string_view problem;
  GVariant* params = webkit_user_message_get_parameters(message);
  const char* method = nullptr;
  GVariantIter* list = nullptr;
  if (!fromOurPage() || !wire::readCall(params, &method, &list)) {
    problem = kRefused;
  } else {
    GVariant* item = nullptr;
    while (g_variant_iter_loop(list, "v", &item)) {
      if (args->size() == wire::kMaxCallArgs) {
        problem = kMalformedCall;
      } else if (const auto flag = wire::boolArgOf(item)) {
        args->emplace_back(*flag);
      } else if (const auto file = wire::fileArgOf(item)) {
        auto bytes = bytesFromFile(fds, *file);
        if (!bytes) problem = kMalformedCall;
        else args->emplace_back(std::move(*bytes));
      } else {
        problem = kMalformedCall;
      }
    }
    g_variant_iter_free(list);
  }
  if (!problem.empty()) {
    args->clear();
    return host_.refuse(to, problem);
  }
  host_.call(std::make_unique<PendingReply>(message), method,
             [args]() -> errs::Result<std::vector<PageArg>> { return std::move(*args); });
}

void Run::sendAnswer(ReplyTo& to, PageReply& answer) {
  WebKitUserMessage* message = static_cast<PendingReply&>(to).message.get();
  GUnixFDList* fds = nullptr;
  int fd = -1;
  if (!answer.error && !answer.bytesMember.empty()) {
    fd = wire::memfile::create(answer.bytes.data(), answer.bytes.size());
    if (fd < 0) answer.error = errs::Error::plain("cannot pass the answer");
  }
  answer.bytes.wipe();
  if (!windowOpen_) {
    if (fd >= 0) ::close(fd);
    return;
  }
  GVariant* params;
  if (answer.error) {
    params = wire::refusalParams(host_.errorText(answer.error).c_str());
  } else {
    params = wire::answerParams(true, answer.json.c_str(),
                                fd >= 0 ? answer.bytesMember.c_str() : "");
  }
  if (fd >= 0) {
    fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, fd, nullptr);
    ::close(fd);
  }
  WebKitUserMessage* reply = fds != nullptr
                                 ? webkit_user_message_new_with_fd_list(wire::kAnswerMessage, params, fds)
                                 : webkit_user_message_new(wire::kAnswerMessage, params);
  webkit_user_message_send_reply(message, reply);
  if (fds != nullptr) g_object_unref(fds);
}

void Run::onUriChanged() {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (uri != nullptr) host_.addressChanged(uri);
}

bool Run::endPageProcess() {
  releasePrimarySelection();
  // A driver's session ends with the web process it drives, so the build for
  // the window tests reloads in place unless a test asks for the shipped
  // behaviour (and gives up its session).
  if (view_ != nullptr &&
      (!kAutomation || g_getenv("KAVRIN_TESTING_ONLY_END_WEB_PROCESS") != nullptr))
    webkit_web_view_terminate_web_process(view_);
  return false;  // the next load starts a new web process at once
}

void Run::reloadAt(const std::string& address) {
  if (view_ == nullptr) return;
  renewStartedUs_ = g_get_monotonic_time();
  webkit_web_view_load_uri(view_, address.c_str());
}

void Run::releasePrimarySelection() {
  // Text selected in the page is offered to every X client as the PRIMARY
  // selection while a window of this program owns it. The clipboard that the
  // copy button writes is the user's explicit act and stays.
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  if (gdk_selection_owner_get_for_display(display, GDK_SELECTION_PRIMARY) == nullptr) return;
  GtkClipboard* primary = gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY);
  gtk_clipboard_set_text(primary, "", 0);
  gtk_clipboard_clear(primary);
}

gboolean Run::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                             gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && std::string_view(uri).starts_with(kOrigin)) {
        webkit_policy_decision_use(d);
      } else {
        webkit_policy_decision_ignore(d);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A response the view cannot show would become a download.
      if (webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(d))) {
        webkit_policy_decision_use(d);
      } else {
        webkit_policy_decision_ignore(d);
      }
      return TRUE;
    default:
      webkit_policy_decision_ignore(d);
      return TRUE;
  }
}

gboolean Run::onKeyPress(GtkWidget*, GdkEventKey* ev, gpointer self) {
  auto* run = static_cast<Run*>(self);
  const guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(ev->keyval);
  const bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
  const bool alt = (mods & GDK_MOD1_MASK) != 0;
  const bool shift = (mods & GDK_SHIFT_MASK) != 0;
  // Browser keys: reload, find, print, save, open, view source, inspector.
  if (key == GDK_KEY_F5 || key == GDK_KEY_F12 || key == GDK_KEY_F3 || key == GDK_KEY_F7 ||
      (alt && key == GDK_KEY_BackSpace))
    return TRUE;
  if (ctrl && (key == GDK_KEY_r || key == GDK_KEY_f || key == GDK_KEY_g || key == GDK_KEY_p ||
               key == GDK_KEY_u || key == GDK_KEY_s || key == GDK_KEY_o))
    return TRUE;
  if (ctrl && shift && (key == GDK_KEY_i || key == GDK_KEY_j || key == GDK_KEY_c)) return TRUE;
  if (alt && (key == GDK_KEY_Left || key == GDK_KEY_Right || key == GDK_KEY_Home)) return TRUE;
  if (!run->s_.zoomByKeyboardOrWheel && ctrl &&
      (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_minus || key == GDK_KEY_0 ||
       key == GDK_KEY_KP_Add || key == GDK_KEY_KP_Subtract || key == GDK_KEY_KP_0))
    return TRUE;
  return FALSE;
}

gboolean Run::onScroll(GtkWidget*, GdkEventScroll* ev, gpointer) {
  return (ev->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

class WebKitGtkShell final : public Shell {
 public:
  WebKitGtkShell() {
    if constexpr (!kAutomation) {
      // Any WebKitGTK program opens a remote inspector, or loads a library
      // into its web process, when these name one.
      g_unsetenv("WEBKIT_INSPECTOR_SERVER");
      g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
      g_unsetenv("WEBKIT_INJECTED_BUNDLE_PATH");
    }
  }

  errs::Error run(const ShellSettings& settings) override {
    if (settings.bound == nullptr) return errs::Error::plain("桌面界面缺少桥接对象");
    // Mesa's shader cache would otherwise be written into the home folder
    // (or, moved into the data folder, refilled by a child while it is removed).
    g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
    g_setenv("MESA_GLSL_CACHE_DISABLE", "true", TRUE);
    if (!gtk_init_check(nullptr, nullptr))
      return errs::Error::plain("无法打开桌面窗口：没有可用的图形显示 (DISPLAY)");
    Run run(settings);
    return run.exec();
  }
};

}  // namespace

std::unique_ptr<Shell> newPlatformShell() { return std::make_unique<WebKitGtkShell>(); }

}  // namespace desktop
