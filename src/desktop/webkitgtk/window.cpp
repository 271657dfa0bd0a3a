// The Linux shell: one GTK 3 window holding a WebKitGTK view that shows the
// embedded page from the origin kavrin://app and can reach nothing else. It
// carries out the page host's decisions (page_host.h) with the view.
// GTK, WebKit and JavaScriptCore objects are touched on the main thread only;
// page calls run on the page host's call queues and come back through the
// main context, as do events and theme changes from other threads.
//
// Page calls come through our web-process extension, not the engine's
// script messages (which turn byte arrays into copies this program cannot
// wipe): see extension_channel.h. The page's process, which holds the
// plaintext and the password, is ended after every wipe and expiry and the
// page loaded afresh in a new one.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "desktop/bindings_script.h"
#include "desktop/page_host.h"
#include "desktop/webkitgtk/automation.h"
#include "desktop/webkitgtk/bindings.h"
#include "desktop/webkitgtk/event_channel.h"
#include "desktop/webkitgtk/extension_channel.h"
#include "desktop/webkitgtk/gobject_ptr.h"
#include "desktop/webkitgtk/lockdown.h"
#include "desktop/webkitgtk/scheme.h"
#include "desktop/webkitgtk/secret_clipboard.h"
#include "desktop/webkitgtk/wire.h"

namespace desktop {
namespace {

using webkitgtk::GPtr;

static_assert(wire::kOrigin == kPageAddress);

bool showsOurPage(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr && std::string_view(uri).starts_with(kPageAddress);
}

// Text selected in the page is offered to every X client as the PRIMARY
// selection while a window of this program owns it. The clipboard that the
// copy button writes is the user's explicit act and stays.
void releasePrimarySelection() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  if (gdk_selection_owner_get_for_display(display, GDK_SELECTION_PRIMARY) == nullptr) return;
  GtkClipboard* primary = gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY);
  gtk_clipboard_set_text(primary, "", 0);
  gtk_clipboard_clear(primary);
}

class GtkPageWindow final : public PageBackend {
 public:
  explicit GtkPageWindow(const ShellSettings& settings) : settings_(settings), host_(settings, *this) {}
  GtkPageWindow(const GtkPageWindow&) = delete;
  GtkPageWindow& operator=(const GtkPageWindow&) = delete;

  errs::Error exec();

  // PageBackend.
  void post(std::function<void()> task) override;
  void flushPosted() override;
  void load(const std::string& address) override;
  void reloadAt(const std::string& address) override;
  bool endPageProcess() override;
  void sendAnswer(ReplyTo& to, PageReply& reply) override {
    webkitgtk::sendAnswer(host_, to, reply, windowOpen_);
  }
  void sendEvent(std::string_view name, const std::string& jsonData) override {
    events_.deliver(name, jsonData);
  }
  void setTheme(WindowTheme theme) override;
  bool copySecretText(std::span<const uint8_t> text) override {
    return webkitgtk::copySecretText(text);
  }
  // X11 and Wayland offer a program no way to keep its window out of captures.
  void setCaptureExcluded(bool) override {}
  void close() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

 private:
  errs::Error build();
  void buildView();
  void buildWindow();
  void teardown();
  static int onDisplayLost(Display*);
  static void onDisplayLostExit(Display*, void* self);
  void emergencyCleanup();

  const ShellSettings& settings_;
  bool windowOpen_ = false;
  bool closeRequested_ = false;  // by a signal, possibly before the window was up
  webkitgtk::ContentFilter filter_;
  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> contentManager_;
  GtkWidget* window_ = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;
  gboolean initialPreferDark_ = FALSE;
  webkitgtk::EventChannel events_;

  // Last: it ends the run (its calls, its tasks) before the view's objects go.
  PageHost host_;
};

void GtkPageWindow::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkPageWindow::flushPosted() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void GtkPageWindow::load(const std::string& address) {
  webkit_web_view_load_uri(view_, address.c_str());
}

bool GtkPageWindow::endPageProcess() {
  releasePrimarySelection();
  if (view_ != nullptr && webkitgtk::automation::endsWebProcessOnRenewal())
    webkit_web_view_terminate_web_process(view_);
  return false;  // the next load starts a new web process at once
}

void GtkPageWindow::reloadAt(const std::string& address) {
  if (view_ == nullptr) return;
  webkitgtk::automation::renewalStarted(view_);
  webkit_web_view_load_uri(view_, address.c_str());
}

void GtkPageWindow::setTheme(WindowTheme theme) {
  // GTK 3 keeps the preference per screen; it marks the window dark for the
  // window manager and switches the page's prefers-color-scheme.
  const gboolean dark =
      theme == WindowTheme::Dark || (theme == WindowTheme::SystemDefault && initialPreferDark_);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

// Xlib cannot carry on without its display; GTK's own handler ends the
// process without unwinding. Returning here hands over to the exit handler,
// which wipes and removes the data folder first.
int GtkPageWindow::onDisplayLost(Display*) { return 0; }

void GtkPageWindow::onDisplayLostExit(Display*, void* self) {
  static_cast<GtkPageWindow*>(self)->emergencyCleanup();
  _exit(1);
}

void GtkPageWindow::emergencyCleanup() {
  host_.stopPosting();
  host_.shutdownNow();
  std::error_code ignored;
  std::filesystem::remove_all(settings_.dataFolder, ignored);
}

errs::Error GtkPageWindow::exec() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    XSetIOErrorHandler(&GtkPageWindow::onDisplayLost);
    XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
                           &GtkPageWindow::onDisplayLostExit, this);
  }
  // Interrupt, terminate and hang-up close the window the normal way, also
  // while it is still being built.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          auto* window = static_cast<GtkPageWindow*>(self);
          window->closeRequested_ = true;
          window->close();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  if (errs::Error e = build(); !e.ok()) {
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

errs::Error GtkPageWindow::build() {
  // The order is the start-up time: the web process starts only when the page
  // is loaded, and the page is loaded only once the content filter is in
  // place. So the filter compiles (on the engine's own thread) while the
  // view is made, the page loads, and the window is built while the web
  // process starts.
  context_.reset(webkit_web_context_new_ephemeral());
  // The web process runs in its own namespaces, without network access.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  webkit_web_context_set_spell_checking_enabled(context_.get(), FALSE);
  if (errs::Error e = webkitgtk::useWebExtension(context_.get()); !e.ok()) return e;
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_.get());
  webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(data),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
  webkitgtk::registerPageScheme(context_.get(), host_);
  webkitgtk::automation::allow(context_.get(), [this] { return view_; });

  contentManager_.reset(webkit_user_content_manager_new());
  filter_.start(settings_.dataFolder);
  events_.connect(contentManager_.get(), settings_.bindingName, [this] { return showsOurPage(view_); });
  {
    const auto scripts = webkitGtkBindingsScript();  // this shell's, then the shared part
    const std::string source = bindingsSource(scripts[0], scripts[1], settings_.bindingName,
                                              settings_.bound->methods(), kPageAddress);
    const std::string allowed = std::string(kPageAddress) + "*";
    const char* allowList[] = {allowed.c_str(), nullptr};
    g_autoptr(WebKitUserScript) user =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), user);
  }
  buildView();
  if (errs::Error e = filter_.install(contentManager_.get()); !e.ok()) {
    g_object_ref_sink(view_);
    g_object_unref(view_);
    view_ = nullptr;
    return e;
  }
  GtkSettings* gtkSettings = gtk_settings_get_default();
  g_object_get(gtkSettings, "gtk-application-prefer-dark-theme", &initialPreferDark_, nullptr);
  setTheme(settings_.initialTheme);
  host_.showPage();
  buildWindow();
  return {};
}

void GtkPageWindow::buildView() {
  GPtr<WebKitSettings> settings(webkit_settings_new());
  webkitgtk::configureSettings(settings.get());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "settings", settings.get(), "user-content-manager",
                                       contentManager_.get(), "is-controlled-by-automation",
                                       webkitgtk::automation::enabled() ? TRUE : FALSE, nullptr));
  const Rgba& c = settings_.background;
  const GdkRGBA bg{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(view_, &bg);
  // The view asks to close (a driver ending its session): close the window.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     static_cast<GtkPageWindow*>(self)->close();
                   }),
                   this);
  g_signal_connect(view_, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitUserMessage* message,
                                  gpointer self) -> gboolean {
                     if (!webkitgtk::isCall(message)) return FALSE;
                     webkitgtk::receiveCall(static_cast<GtkPageWindow*>(self)->host_, message,
                                            showsOurPage(view));
                     return TRUE;
                   }),
                   this);
  // A web process that ended unasked (a crash, the memory limit) took the
  // page with it; one this shell ended is reported as ended by the API.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason why,
                                  gpointer self) {
                     if (why != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
                       static_cast<GtkPageWindow*>(self)->host_.pageProcessEnded(ProcessEnd::Unasked);
                   }),
                   this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
                     const char* uri = webkit_web_view_get_uri(view);
                     if (uri != nullptr) static_cast<GtkPageWindow*>(self)->host_.addressChanged(uri);
                   }),
                   this);
  webkitgtk::lockDownView(view_, settings_);
}

void GtkPageWindow::buildWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings_.width, settings_.height);
  GdkGeometry hints{};
  hints.min_width = settings_.minWidth;
  hints.min_height = settings_.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  {
    // The window's own background, so no light frame shows before the page paints.
    const Rgba& c = settings_.background;
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", c.r, c.g,
                  c.b, c.a / 255.0);
    GPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<GtkPageWindow*>(self);
                     window->window_ = nullptr;
                     window->view_ = nullptr;
                     window->windowOpen_ = false;
                     window->events_.setOpen(false);
                     window->host_.closing();
                     // (A close asked for while the window was being built
                     // comes before the main loop runs.)
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  windowOpen_ = true;
  events_.setOpen(true);
}

void GtkPageWindow::teardown() {
  releasePrimarySelection();
  close();
  // Running calls finish and their answers are dropped (the window is gone).
  host_.stop();
  webkitgtk::releaseSecretClipboard();
  events_.reset();
  setTheme(initialPreferDark_ ? WindowTheme::Dark : WindowTheme::SystemDefault);
  filter_.reset();
  contentManager_.reset();
  context_.reset();
  webkitgtk::removeSandboxNotes();
}

class WebKitGtkShell final : public Shell {
 public:
  WebKitGtkShell() {
    webkitgtk::keepTheSandbox();
    if (!webkitgtk::automation::enabled()) webkitgtk::forgetInspectorVariables();
  }

  errs::Error run(const ShellSettings& settings) override {
    if (settings.bound == nullptr) return errs::Error::plain("桌面界面缺少桥接对象");
    // Mesa's shader cache would otherwise be written into the home folder
    // (or, moved into the data folder, refilled by a child while it is removed).
    g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
    g_setenv("MESA_GLSL_CACHE_DISABLE", "true", TRUE);
    webkitgtk::pointGtkUserDataAt(settings.dataFolder);
    if (!gtk_init_check(nullptr, nullptr))
      return errs::Error::plain("无法打开桌面窗口：没有可用的图形显示 (DISPLAY)");
    webkitgtk::turnOffRecentFiles();
    GtkPageWindow window(settings);
    return window.exec();
  }
};

}  // namespace

std::unique_ptr<Shell> newPlatformShell() { return std::make_unique<WebKitGtkShell>(); }

}  // namespace desktop
