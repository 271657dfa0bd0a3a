/*
 * Confines a WebKitGTK view in two layers: a compiled content filter decides what may load, and
 * signal handlers on the view decide what navigation, input and requests may do. The filter
 * compiles asynchronously, so starting it and installing it are separate steps, with the main
 * context run in between until the result arrives. The handlers mostly work by returning TRUE,
 * which ends the signal before WebKit's default action. The remaining functions change
 * process-wide state, namely environment variables, GTK settings and leftover sandbox files, so
 * their place in the startup or shutdown order matters.
 */
#include "desktop/webkitgtk/lockdown.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/webkitgtk/wire.h"

namespace desktop::webkitgtk {
namespace {

// The name the compiled rules are stored under; saving under the same name again replaces the
// earlier entry.
constexpr const char* kFilterId = "kavrin-offline";
// Only our origin, inline data and in-memory blobs (a chosen file is read
// through a blob) may load; everything else is blocked before it is fetched.
constexpr const char* kFilterRules = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^kavrin://app/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}}
])";

// Each path settles the decision itself and returns TRUE, so WebKit's own default policy does not
// run.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                             gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A prefix test on the whole address; a request without an address is refused as well.
      if (uri != nullptr && std::string_view(uri).starts_with(wire::kOrigin)) {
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
    // Requests for a new window arrive here, and so would decision types not named above: refused
    // unless listed.
    default:
      webkit_policy_decision_ignore(d);
      return TRUE;
  }
}

// TRUE swallows the key before the view sees it, FALSE lets it through to the page. The settings
// are read through the pointer at each key press, not copied at connection.
gboolean onKeyPress(GtkWidget*, GdkEventKey* ev, gpointer self) {
  const auto* s = static_cast<const ShellSettings*>(self);
  const guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
  // With Shift or Caps Lock the key value is the capital letter, so Ctrl+Shift+R arrives as R and
  // is lowered to match GDK_KEY_r. The tests below look at single modifier bits, so the extra
  // Shift does not let it slip past.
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
  // These need Shift too, because Ctrl+C alone must still copy.
  if (ctrl && shift && (key == GDK_KEY_i || key == GDK_KEY_j || key == GDK_KEY_c)) return TRUE;
  if (alt && (key == GDK_KEY_Left || key == GDK_KEY_Right || key == GDK_KEY_Home)) return TRUE;
  // Plus often shares a key with equals, and the keypad sends key values of its own, so each form
  // is listed.
  if (!s->zoomByKeyboardOrWheel && ctrl &&
      (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_minus || key == GDK_KEY_0 ||
       key == GDK_KEY_KP_Add || key == GDK_KEY_KP_Subtract || key == GDK_KEY_KP_0))
    return TRUE;
  return FALSE;
}

// Only the wheel with Ctrl held is swallowed; plain scrolling goes on to the page.
gboolean onScroll(GtkWidget*, GdkEventScroll* ev, gpointer) {
  return (ev->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

}  // namespace

void configureSettings(WebKitSettings* settings) {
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
  // Properties differ between WebKitGTK releases, and setting an unknown one logs a warning, so a
  // name the class lacks is skipped.
  for (const char* name : off)
    if (g_object_class_find_property(klass, name) != nullptr)
      g_object_set(settings, name, FALSE, nullptr);
  // Software drawing is the quickest first paint and the sturdiest on odd GPU stacks.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Returns before the compile is finished. The callback keeps a plain pointer to this object, which
// must therefore stay alive and at the same address until done_ is set.
void ContentFilter::start(const std::string& dataFolder) {
  const std::string storePath = dataFolder + "/content-filters";
  store_.reset(webkit_user_content_filter_store_new(storePath.c_str()));
  g_autoptr(GBytes) rules = g_bytes_new_static(kFilterRules, std::strlen(kFilterRules));
  webkit_user_content_filter_store_save(
      store_.get(), kFilterId, rules, nullptr,
      +[](GObject* store, GAsyncResult* result, gpointer self) {
        auto& compile = *static_cast<ContentFilter*>(self);
        g_autoptr(GError) error = nullptr;
        compile.filter_.reset(webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error));
        if (!compile.filter_) compile.error_ = error ? error->message : "?";
        // Set on failure as well as success, since install() waits for this flag alone.
        compile.done_ = true;
      },
      this);
}

// Needs an earlier start(), or the loop below would wait forever. It succeeds once: the filter is
// given up afterwards, so another call returns the error.
errs::Error ContentFilter::install(WebKitUserContentManager* manager) {
  // The compile's answer comes through the main context, which has nothing
  // else to run yet.
  while (!done_) g_main_context_iteration(nullptr, TRUE);
  // Without the filter the page is not shown at all.
  if (!filter_) return errs::Error::plain("无法启用内容过滤: " + error_);
  // The manager takes its own reference, so ours can be dropped right after.
  webkit_user_content_manager_add_filter(manager, filter_.get());
  filter_.reset();
  return {};
}

void lockDownView(WebKitWebView* view, const ShellSettings& settings) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&onDecidePolicy), nullptr);
  // Returning no widget means no new view is made when the page asks for a window.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  if (!settings.contextMenu) {
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
  g_signal_connect(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
        // Answered at once, so the page gets a refusal instead of waiting on a prompt.
        webkit_permission_request_deny(r);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(
      view, "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }),
      nullptr);
  // The cast only fits the untyped data pointer; onKeyPress turns it back to const and does not
  // write to it.
  g_signal_connect(view, "key-press-event", G_CALLBACK(&onKeyPress),
                   const_cast<ShellSettings*>(&settings));
  if (!settings.zoomByKeyboardOrWheel) {
    g_signal_connect(view, "scroll-event", G_CALLBACK(&onScroll), nullptr);
    // Catches zoom changes from any other source. Setting the level notifies again: 1.1 is put
    // back to 1.0, the second notification finds 1.0, and the loop ends there.
    g_signal_connect(view, "notify::zoom-level",
                     G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                       if (webkit_web_view_get_zoom_level(v) != 1.0)
                         webkit_web_view_set_zoom_level(v, 1.0);
                     }),
                     nullptr);
  }
  // Files dropped on the window reach the page, which loads them itself and
  // turns every other drop away; a drop the page did not take would open the
  // file, and that navigation is refused above.
}

// Changing the environment is not thread-safe, so this belongs before other threads start and
// before WebKit reads these variables.
void forgetInspectorVariables() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  g_unsetenv("WEBKIT_INJECTED_BUNDLE_PATH");
}

// Has to run before the first web process is started.
void keepTheSandbox() { g_unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); }

void removeSandboxNotes() {
  const char* runtime = g_get_user_runtime_dir();
  // The closing dash keeps other processes out: for process 123 the prefix is "webkit-123-", which
  // does not match "webkit-1234-".
  const std::string prefix = "webkit-" + std::to_string(getpid()) + "-";
  std::error_code ec;
  // A missing folder sets ec and the loop body does not run. A failed removal has its own error
  // code, so the remaining entries are still tried.
  for (std::filesystem::directory_iterator it(std::string(runtime) + "/.flatpak", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

void pointGtkUserDataAt(const std::string& dataFolder) {
  const char* was = g_getenv("XDG_DATA_HOME");
  // Copied before the variable is changed, because g_setenv may invalidate the pointer g_getenv
  // returned.
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  // GLib remembers the folder from its first lookup, so the call below fixes our value for the
  // process. Had anything asked for it earlier, this change would have no effect.
  g_setenv("XDG_DATA_HOME", dataFolder.c_str(), TRUE);
  (void)g_get_user_data_dir();
  // A variable that was set but empty is restored as empty, and one that was unset is removed
  // again.
  if (saved) g_setenv("XDG_DATA_HOME", saved->c_str(), TRUE);
  else g_unsetenv("XDG_DATA_HOME");
}

// The default settings object belongs to the default screen, so there is none to change until GTK
// has opened its display.
void turnOffRecentFiles() {
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
}

}  // namespace desktop::webkitgtk
