// The program's module in every web process. The process that shows the page
// holds the plaintext and the password, so, as the program does for itself,
// it is made non-dumpable (no other process of the user may read or trace
// it) and leaves no core file.
//
// It also carries the page's calls to the program, so that byte arrays never
// pass through the engine's own message serialisation (which would leave
// copies in the program's process that it could not wipe): each byte array
// goes to the program in a memory file whose descriptor travels with the
// message, and the program's answer comes back the same way. The page's own script gets
// one function, window.__kavrinNative(method, args, resolve, reject), which
// the program's bindings take away before any other script runs.
#include <gio/gunixfdlist.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "desktop/platform/memory_file.h"
#include "securemem/wipe.h"

namespace {

constexpr std::string_view kOrigin = "kavrin://app/";
constexpr const char* kCallMessage = "kavrin-call";
constexpr gsize kMaxArgBytes = 48u << 20;

struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(JSCValue* fn, JSCValue* value) {
  JSCValue* result = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
}

void rejectWith(JSCValue* reject, const char* text) {
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(reject), text);
  settle(reject, v);
  g_object_unref(v);
}

// Byte arrays meet the page's script as byte strings, one character per
// byte: the C interface's typed-array access would ask to open the engine's
// cage, which a web process refuses. A byte 0x80-0xFF is U+0080-U+00FF (a
// string built with fromCharCode, and the answers sent to the page) or
// U+F780-U+F7FF (what the engine's x-user-defined decoder makes of a typed
// array). The engine hands such a string over as UTF-8. Every scratch copy
// here is zeroed.

// The bytes of a byte string given as UTF-8; false for any other character.
bool bytesOfByteString(const uint8_t* utf8, gsize n, uint8_t* out, gsize* outLen) {
  gsize o = 0;
  for (gsize i = 0; i < n; ++i) {
    const uint8_t c = utf8[i];
    if (c < 0x80) {
      out[o++] = c;
    } else if ((c & 0xFE) == 0xC2 && i + 1 < n && (utf8[i + 1] & 0xC0) == 0x80) {
      out[o++] = static_cast<uint8_t>(((c & 0x03) << 6) | (utf8[i + 1] & 0x3F));
      ++i;
    } else if (c == 0xEF && i + 2 < n && (utf8[i + 1] & 0xFE) == 0x9E &&
               (utf8[i + 2] & 0xC0) == 0x80) {
      // U+F780 + b is EF 9E 80+b for b < 0x40 and EF 9F 80+(b-0x40) above.
      out[o++] = static_cast<uint8_t>(0x80 | ((utf8[i + 1] & 0x01) << 6) | (utf8[i + 2] & 0x3F));
      i += 2;
    } else {
      return false;
    }
  }
  *outLen = o;
  return true;
}

// A byte array the program sent, read out of its memory file (which is then
// emptied), as a byte string.
JSCValue* byteStringFromFile(JSCContext* ctx, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<gsize>(st.st_size) > kMaxArgBytes)
    return nullptr;
  const gsize n = static_cast<gsize>(st.st_size);
  auto* raw = static_cast<uint8_t*>(g_malloc(n + 1));
  auto* utf8 = static_cast<uint8_t*>(g_malloc(2 * n + 1));
  const bool whole = desktop::memfile::readAll(fd, raw, n);
  ftruncate(fd, 0);
  JSCValue* text = nullptr;
  if (whole) {
    gsize o = 0;
    for (gsize i = 0; i < n; ++i) {
      if (raw[i] < 0x80) {
        utf8[o++] = raw[i];
      } else {
        utf8[o++] = static_cast<uint8_t>(0xC0 | (raw[i] >> 6));
        utf8[o++] = static_cast<uint8_t>(0x80 | (raw[i] & 0x3F));
      }
    }
    GBytes* bytes = g_bytes_new_static(utf8, o);
    text = jsc_value_new_string_from_bytes(ctx, bytes);
    g_bytes_unref(bytes);
    securemem::wipe(utf8, o);
  }
  securemem::wipe(raw, n);
  g_free(raw);
  g_free(utf8);
  return text;
}

// The program's answer: (ok, text, byte member); text is the JSON answer or
// the failure's text; a byte member comes as the fd list's first file.
void onAnswer(GObject* page, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  JSCContext* ctx = jsc_value_get_context(pending->resolve);
  GError* error = nullptr;
  WebKitUserMessage* answer =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  GVariant* params = answer != nullptr ? webkit_user_message_get_parameters(answer) : nullptr;
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(bss)"))) {
    rejectWith(pending->reject, error != nullptr ? error->message : "no answer");
  } else {
    gboolean ok = FALSE;
    const char* text = nullptr;
    const char* member = nullptr;
    g_variant_get(params, "(b&s&s)", &ok, &text, &member);
    if (!ok) {
      rejectWith(pending->reject, text);
    } else if (*text == '\0') {
      JSCValue* none = jsc_value_new_undefined(ctx);
      settle(pending->resolve, none);
      g_object_unref(none);
    } else {
      JSCValue* value = jsc_value_new_from_json(ctx, text);
      GUnixFDList* fds = webkit_user_message_get_fd_list(answer);
      bool good = value != nullptr && jsc_value_is_object(value);
      if (good && *member != '\0') {
        const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) == 1
                           ? g_unix_fd_list_get(fds, 0, nullptr)
                           : -1;
        JSCValue* bytes = fd >= 0 ? byteStringFromFile(ctx, fd) : nullptr;
        if (fd >= 0) close(fd);
        good = bytes != nullptr;
        if (good) {
          jsc_value_object_set_property(value, member, bytes);
          g_object_unref(bytes);
        }
      }
      if (good) {
        JSCValue* name = jsc_value_new_string(ctx, member);
        JSCValue* result = jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, value,
                                                   JSC_TYPE_VALUE, name, G_TYPE_NONE);
        if (result != nullptr) g_object_unref(result);
        g_object_unref(name);
      } else {
        rejectWith(pending->reject, "malformed answer");
      }
      if (value != nullptr) g_object_unref(value);
    }
  }
  if (error != nullptr) g_error_free(error);
  if (answer != nullptr) g_object_unref(answer);
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  delete pending;
}

// window.__kavrinNative(method, args, resolve, reject): args holds booleans
// and byte strings. resolve is called with the answer and, when the answer
// has a byte member, that member's name (the member is a byte string).
void nativeCall(JSCValue* method, JSCValue* args, JSCValue* resolve, JSCValue* reject,
                gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  const char* problem = nullptr;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
  GUnixFDList* fds = g_unix_fd_list_new();
  std::string methodName;
  if (!jsc_value_is_string(method) || !jsc_value_is_array(args)) {
    problem = "malformed call";
  } else {
    // A text that holds a NUL would end the C text early: refused.
    GBytes* name = jsc_value_to_string_as_bytes(method);
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(name, &n));
    if (n > 64 || (n != 0 && std::memchr(p, 0, n) != nullptr)) {
      problem = "malformed call";
    } else {
      methodName.assign(p != nullptr ? p : "", n);
    }
    g_bytes_unref(name);
  }
  JSCValue* lengthValue = problem == nullptr ? jsc_value_object_get_property(args, "length") : nullptr;
  const int32_t count = lengthValue != nullptr ? jsc_value_to_int32(lengthValue) : 0;
  if (lengthValue != nullptr) g_object_unref(lengthValue);
  if (count < 0 || count > 8) problem = "malformed call";
  for (int32_t i = 0; problem == nullptr && i < count; ++i) {
    JSCValue* v = jsc_value_object_get_property_at_index(args, static_cast<guint>(i));
    if (jsc_value_is_boolean(v)) {
      g_variant_builder_add(&list, "v", g_variant_new_boolean(jsc_value_to_boolean(v)));
    } else if (jsc_value_is_string(v)) {
      GBytes* text = jsc_value_to_string_as_bytes(v);
      gsize n = 0;
      const auto* utf8 = static_cast<const uint8_t*>(g_bytes_get_data(text, &n));
      auto* bytes = static_cast<uint8_t*>(g_malloc(n + 1));
      gsize len = 0;
      if (n > 3 * kMaxArgBytes || !bytesOfByteString(utf8, n, bytes, &len) || len > kMaxArgBytes) {
        problem = "malformed call";
      } else {
        const int fd = desktop::memfile::create(bytes, len);
        const int index = fd >= 0 ? g_unix_fd_list_append(fds, fd, nullptr) : -1;
        if (fd >= 0) close(fd);
        if (index < 0) problem = "cannot pass the argument";
        else g_variant_builder_add(&list, "v", g_variant_new_handle(index));
      }
      securemem::wipe(bytes, n);
      g_free(bytes);
      // The engine's UTF-8 copy is ours to clear.
      securemem::wipe(const_cast<uint8_t*>(utf8), n);
      g_bytes_unref(text);
    } else {
      problem = "malformed call";
    }
    g_object_unref(v);
  }
  if (problem != nullptr) {
    g_variant_builder_clear(&list);
    g_object_unref(fds);
    rejectWith(reject, problem);
    return;
  }
  GVariant* params = g_variant_new("(sav)", methodName.c_str(), &list);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kCallMessage, params, fds);
  g_object_unref(fds);
  auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(page, message, nullptr, &onAnswer, pending);
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !std::string_view(uri).starts_with(kOrigin)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(ctx, "__kavrinNative", G_CALLBACK(&nativeCall), page,
                                        nullptr, G_TYPE_NONE, 4, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                        JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_context_set_value(ctx, "__kavrinNative", fn);
  g_object_unref(fn);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&onWindowObjectCleared), nullptr);
}
