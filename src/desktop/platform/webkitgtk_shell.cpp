// The Linux shell: one GTK 3 window holding a WebKitGTK view that shows the
// embedded page from the origin kavrin://app and can reach nothing else.
// GTK, WebKit and JavaScriptCore objects are touched on the main thread only;
// page calls run on threads of their own and come back through the main
// context, as do events and theme changes from other threads.
#include "desktop/platform/webkitgtk_shell.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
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
#include <thread>
#include <utility>
#include <vector>

#include "zorerid/base64.h"

namespace desktop {
namespace {

constexpr const char* kScheme = "kavrin";
constexpr const char* kHost = "app";
constexpr std::string_view kOrigin = "kavrin://app/";
constexpr const char* kFilterId = "kavrin-offline";
// Only our origin, inline data and in-memory blobs (a chosen file is read
// through a blob) may load; everything else is blocked before it is fetched.
constexpr const char* kFilterRules = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^kavrin://app/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}}
])";
// A larger argument cannot be a ciphertext the vault would take.
constexpr std::size_t kMaxArgBase64 = 64u << 20;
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

struct GFreeZero {
  void operator()(char* p) const {
    errs::secureZero(p, std::strlen(p));
    g_free(p);
  }
};
// A string copied out of the page that may hold secret bytes.
using SecretCString = std::unique_ptr<char, GFreeZero>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

// Runs tasks on the main thread from any thread until closed.
class MainPoster {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (!open_) return;
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }

 private:
  std::mutex mu_;
  bool open_ = true;
};

class Run;

class Handle final : public ShellHandle {
 public:
  Handle(std::shared_ptr<MainPoster> poster, Run* run) : poster_(std::move(poster)), run_(run) {}
  void emitEvent(std::string_view name, std::string jsonData) override;
  void setWindowTheme(WindowTheme theme) override;

 private:
  std::shared_ptr<MainPoster> poster_;
  Run* run_;  // used on the main thread only, while the poster is open
};

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

// Threads that carry page calls; finished ones are joined as new ones start.
class Workers {
 public:
  void start(std::function<void()> job) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([job = std::move(job), done] {
                          job();
                          done->store(true);
                        }),
                        done});
  }
  void joinAll() {
    for (auto& w : threads_) w.thread.join();
    threads_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap() {
    threads_.remove_if([](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
  }
  std::list<Worker> threads_;
};

// A page call's arguments as they left the page (Base64 still encoded).
struct RawArg {
  bool isBytes = false;
  bool flag = false;
  SecretCString base64;
};

class Run {
 public:
  explicit Run(const ShellSettings& s) : s_(s), poster_(std::make_shared<MainPoster>()) {
    handle_ = std::make_shared<Handle>(poster_, this);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  errs::Error exec();

  // Main thread.
  void deliverEvent(std::string_view name, const std::string& jsonData);
  void applyTheme(WindowTheme theme);

 private:
  errs::Error build();
  void configureSettings(WebKitSettings* settings);
  void installFilterThenLoad();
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
  void handleCall(JSCValue* msg, WebKitScriptMessageReply* reply);
  void answerEvents(WebKitScriptMessageReply* reply, JSCValue* msg);
  bool fromOurPage() const;
  void emergencyCleanup();

  const ShellSettings& s_;
  std::shared_ptr<MainPoster> poster_;
  std::shared_ptr<Handle> handle_;
  Workers workers_;
  std::thread startupThread_;
  bool windowOpen_ = false;
  errs::Error failure_;

  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> contentManager_;
  GPtr<WebKitUserContentFilterStore> filterStore_;
  GtkWidget* window_ = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;
  gboolean initialPreferDark_ = FALSE;

  // The page's pending request for events, and events with nowhere to go yet.
  ReplyPtr eventReply_;
  GPtr<JSCContext> eventContext_;
  std::deque<std::string> queuedEvents_;
};

void Handle::emitEvent(std::string_view name, std::string jsonData) {
  poster_->post([run = run_, name = std::string(name), data = std::move(jsonData)] {
    run->deliverEvent(name, data);
  });
}

void Handle::setWindowTheme(WindowTheme theme) {
  poster_->post([run = run_, theme] { run->applyTheme(theme); });
}

// Xlib cannot carry on without its display; GTK's own handler ends the
// process without unwinding. Returning here hands over to the exit handler,
// which wipes and removes the data folder first.
int Run::onDisplayLost(Display*) { return 0; }

void Run::onDisplayLostExit(Display*, void* self) {
  static_cast<Run*>(self)->emergencyCleanup();
  _exit(1);
}

void Run::emergencyCleanup() {
  poster_->close();
  if (s_.onShutdown) s_.onShutdown(handle_);
  std::error_code ignored;
  std::filesystem::remove_all(s_.dataFolder, ignored);
}

errs::Error Run::exec() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    XSetIOErrorHandler(&Run::onDisplayLost);
    XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), &Run::onDisplayLostExit,
                           this);
  }
  if (errs::Error e = build()) {
    teardown();
    return e;
  }
  // Interrupt, terminate and hang-up close the window the normal way.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          auto* run = static_cast<Run*>(self);
          if (run->window_ != nullptr) gtk_widget_destroy(run->window_);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  startupThread_ = std::thread([this] {
    if (s_.onStartup) s_.onStartup(handle_);
  });
  gtk_main();
  teardown();
  return failure_;
}

errs::Error Run::build() {
  GtkSettings* gtkSettings = gtk_settings_get_default();
  g_object_get(gtkSettings, "gtk-application-prefer-dark-theme", &initialPreferDark_, nullptr);

  context_.reset(webkit_web_context_new_ephemeral());
  // The web process runs in its own namespaces, without network access.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  webkit_web_context_set_spell_checking_enabled(context_.get(), FALSE);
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
  const std::string signal = "script-message-with-reply-received::" + s_.bindingName;
  g_signal_connect(contentManager_.get(), signal.c_str(), G_CALLBACK(&Run::onMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      contentManager_.get(), s_.bindingName.c_str(), nullptr);
  {
    const Asset& script = webkitGtkBindingsScript().front();
    std::string methods;
    for (std::string_view m : s_.bound->methods()) {
      if (!methods.empty()) methods += ',';
      methods += jsonString(m);
    }
    const std::string source =
        std::string(reinterpret_cast<const char*>(script.body.data()), script.body.size()) + "(" +
        jsonString(s_.bindingName) + ", [" + methods + "], " + jsonString(kOrigin) + ");\n";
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
                     gtk_main_quit();
                   }),
                   this);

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

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  applyTheme(s_.initialTheme);
  gtk_widget_show_all(window_);
  windowOpen_ = true;
  installFilterThenLoad();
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

void Run::installFilterThenLoad() {
  const std::string storePath = s_.dataFolder + "/content-filters";
  filterStore_.reset(webkit_user_content_filter_store_new(storePath.c_str()));
  GBytes* rules = g_bytes_new_static(kFilterRules, std::strlen(kFilterRules));
  webkit_user_content_filter_store_save(
      filterStore_.get(), kFilterId, rules, nullptr,
      +[](GObject* store, GAsyncResult* result, gpointer self) {
        auto* run = static_cast<Run*>(self);
        GError* error = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        if (filter == nullptr) {
          // Without the filter the page is not shown at all.
          run->failure_ = errs::Error::plain(std::string("无法启用内容过滤: ") +
                                             (error ? error->message : "?"));
          if (error) g_error_free(error);
          if (run->window_ != nullptr) gtk_widget_destroy(run->window_);
          return;
        }
        if (run->view_ == nullptr) {
          webkit_user_content_filter_unref(filter);
          return;
        }
        webkit_user_content_manager_add_filter(run->contentManager_.get(), filter);
        webkit_user_content_filter_unref(filter);
        webkit_web_view_load_uri(run->view_, std::string(kOrigin).c_str());
      },
      this);
  g_bytes_unref(rules);
}

void Run::teardown() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
  // No more work for the main thread; calls still running finish and their
  // answers are dropped.
  poster_->close();
  if (startupThread_.joinable()) startupThread_.join();
  workers_.joinAll();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  eventReply_.reset();
  eventContext_.reset();
  if (s_.onShutdown) s_.onShutdown(handle_);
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
  const Asset* found = nullptr;
  if (uri != nullptr && method != nullptr && std::strcmp(method, "GET") == 0 &&
      g_strcmp0(g_uri_get_host(uri), kHost) == 0 && g_uri_get_port(uri) == -1 &&
      g_uri_get_query(uri) == nullptr && g_uri_get_userinfo(uri) == nullptr) {
    const std::string_view path = g_uri_get_path(uri);
    for (const Asset& a : s_.assets)
      if (a.path == path) found = &a;
  }
  if (uri != nullptr) g_uri_unref(uri);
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
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", s_.contentSecurityPolicy.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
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
  if (jsc_value_object_has_property(msg, "events")) {
    run->answerEvents(reply, msg);
  } else {
    run->handleCall(msg, reply);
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
    queuedEvents_.push_back("{\"name\":" + jsonString(name) + ",\"data\":" + jsonData + "}");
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

void Run::handleCall(JSCValue* msg, WebKitScriptMessageReply* reply) {
  auto refuse = [reply](const char* why) {
    webkit_script_message_reply_return_error_message(reply, why);
  };
  GPtr<JSCValue> callValue(jsc_value_object_get_property(msg, "call"));
  GPtr<JSCValue> argsValue(jsc_value_object_get_property(msg, "args"));
  if (!jsc_value_is_string(callValue.get()) || !jsc_value_is_array(argsValue.get()))
    return refuse("malformed call");
  GString_ method(jsc_value_to_string(callValue.get()));
  const auto& known = s_.bound->methods();
  if (std::find(known.begin(), known.end(), std::string_view(method.get())) == known.end())
    return refuse("unknown method");

  GPtr<JSCValue> lengthValue(jsc_value_object_get_property(argsValue.get(), "length"));
  const int32_t count = jsc_value_to_int32(lengthValue.get());
  if (count < 0 || count > 8) return refuse("malformed call");
  std::vector<RawArg> raw(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    GPtr<JSCValue> v(
        jsc_value_object_get_property_at_index(argsValue.get(), static_cast<guint>(i)));
    if (jsc_value_is_boolean(v.get())) {
      raw[i].flag = jsc_value_to_boolean(v.get());
      continue;
    }
    if (!jsc_value_is_object(v.get())) return refuse("malformed call");
    GPtr<JSCValue> b64(jsc_value_object_get_property(v.get(), "b64"));
    if (!jsc_value_is_string(b64.get())) return refuse("malformed call");
    raw[i].isBytes = true;
    raw[i].base64.reset(jsc_value_to_string(b64.get()));
    if (std::strlen(raw[i].base64.get()) > kMaxArgBase64) return refuse("argument too large");
  }

  ReplyPtr kept(webkit_script_message_reply_ref(reply));
  GPtr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(msg))));
  auto shared =
      std::make_shared<std::pair<ReplyPtr, GPtr<JSCContext>>>(std::move(kept), std::move(context));
  auto rawArgs = std::make_shared<std::vector<RawArg>>(std::move(raw));
  workers_.start([this, method = std::string(method.get()), rawArgs, shared] {
    std::vector<PageArg> args;
    args.reserve(rawArgs->size());
    PageReply answer;
    for (RawArg& r : *rawArgs) {
      if (!r.isBytes) {
        args.emplace_back(r.flag);
        continue;
      }
      const std::size_t len = std::strlen(r.base64.get());
      zorerid::SecretBytes bytes(zorerid::base64DecodedMaxLen(len, zorerid::kBase64Std));
      auto n = zorerid::base64Decode({reinterpret_cast<const uint8_t*>(r.base64.get()), len},
                                     zorerid::kBase64Std, bytes.storage());
      r.base64.reset();
      if (!n) {
        answer.error = errs::Error::plain("malformed call");
        break;
      }
      bytes.truncate(*n);
      args.emplace_back(std::move(bytes));
    }
    if (!answer.error) answer = s_.bound->call(method, args);
    args.clear();  // zeroes the received bytes
    auto boxed = std::make_shared<PageReply>(std::move(answer));
    poster_->post([this, boxed, shared] {
      WebKitScriptMessageReply* reply = shared->first.get();
      JSCContext* ctx = shared->second.get();
      if (!windowOpen_) return;
      if (boxed->error) {
        const std::string text =
            s_.errorFormatter ? s_.errorFormatter(boxed->error) : boxed->error.message();
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      } else if (boxed->json.empty()) {
        GPtr<JSCValue> undefinedValue(jsc_value_new_undefined(ctx));
        webkit_script_message_reply_return_value(reply, undefinedValue.get());
      } else {
        GBytes* bytes = g_bytes_new_static(boxed->json.data(), boxed->json.size());
        GPtr<JSCValue> text(jsc_value_new_string_from_bytes(ctx, bytes));
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, text.get());
      }
      boxed->json.wipe();
    });
  });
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
