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
//
// The program starts its web processes in a sandbox; an engine that believes
// itself sandboxed already can start one without. Such a process carries no
// call: each is refused with one sentence, which the page shows.
#include <gio/gunixfdlist.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/webkitgtk/wire.h"
#include "securemem/wipe.h"

namespace {

namespace wire = desktop::wire;

// Room for a secret's bytes in this process, wiped and freed on every way out.
class SecretScratch {
 public:
  explicit SecretScratch(gsize size)
      : bytes_(std::make_unique_for_overwrite<uint8_t[]>(size + 1)), size_(size + 1) {}
  SecretScratch(const SecretScratch&) = delete;
  SecretScratch& operator=(const SecretScratch&) = delete;
  ~SecretScratch() { securemem::wipe(bytes_.get(), size_); }
  uint8_t* data() { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  gsize size_;
};

// A call's promise, owned until its answer comes.
struct Pending {
  ~Pending() {
    g_clear_object(&resolve);
    g_clear_object(&reject);
  }
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
};

void settle(JSCValue* fn, JSCValue* value) {
  g_autoptr(JSCValue) result = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
}

void rejectWith(JSCValue* reject, const char* text) {
  g_autoptr(JSCValue) v = jsc_value_new_string(jsc_value_get_context(reject), text);
  settle(reject, v);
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
  const auto size = wire::memfile::receivedSize(fd);
  if (!size) {
    wire::memfile::empty(fd);
    return nullptr;
  }
  const gsize n = *size;
  SecretScratch rawBytes(n), utf8Bytes(2 * n);
  uint8_t* raw = rawBytes.data();
  uint8_t* utf8 = utf8Bytes.data();
  const bool whole = wire::memfile::readAndEmpty(fd, raw, n);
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
    g_autoptr(GBytes) bytes = g_bytes_new_static(utf8, o);
    text = jsc_value_new_string_from_bytes(ctx, bytes);
  }
  return text;
}

// Settles a call with the program's successful answer: the JSON object, and
// its byte member (from the answer's only file) when it names one.
void resolveWith(const Pending& pending, WebKitUserMessage* answer, const char* json,
                 const char* member) {
  JSCContext* ctx = jsc_value_get_context(pending.resolve);
  g_autoptr(JSCValue) value = jsc_value_new_from_json(ctx, json);
  bool good = value != nullptr && jsc_value_is_object(value);
  if (good && *member != '\0') {
    GUnixFDList* fds = webkit_user_message_get_fd_list(answer);
    const int fd = fds != nullptr && g_unix_fd_list_get_length(fds) == 1
                       ? g_unix_fd_list_get(fds, 0, nullptr)
                       : -1;
    g_autoptr(JSCValue) bytes = fd >= 0 ? byteStringFromFile(ctx, fd) : nullptr;
    if (fd >= 0) close(fd);
    good = bytes != nullptr;
    if (good) jsc_value_object_set_property(value, member, bytes);
  }
  if (!good) return rejectWith(pending.reject, "malformed answer");
  g_autoptr(JSCValue) name = jsc_value_new_string(ctx, member);
  g_autoptr(JSCValue) result = jsc_value_function_call(pending.resolve, JSC_TYPE_VALUE, value,
                                                       JSC_TYPE_VALUE, name, G_TYPE_NONE);
}

// The program's answer to a call.
void onAnswer(GObject* page, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) answer =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  bool ok = false;
  const char* text = nullptr;
  const char* member = nullptr;
  if (answer == nullptr ||
      !wire::readAnswer(webkit_user_message_get_parameters(answer), &ok, &text, &member)) {
    rejectWith(pending->reject, error != nullptr ? error->message : "no answer");
  } else if (!ok) {
    rejectWith(pending->reject, text);
  } else if (*text == '\0') {
    g_autoptr(JSCValue) none = jsc_value_new_undefined(jsc_value_get_context(pending->resolve));
    settle(pending->resolve, none);
  } else {
    resolveWith(*pending, answer, text, member);
  }
}

// The method's name, when it is a text of at most kMaxMethodBytes without a
// NUL (which would end the C text early).
bool methodNameOf(JSCValue* method, std::string* out) {
  if (!jsc_value_is_string(method)) return false;
  g_autoptr(GBytes) name = jsc_value_to_string_as_bytes(method);
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(name, &n));
  if (n > wire::kMaxMethodBytes || (n != 0 && std::memchr(p, 0, n) != nullptr)) return false;
  out->assign(p != nullptr ? p : "", n);
  return true;
}

// One argument of a call into list (a byte string into a new memory file of
// fds); the failure's text otherwise.
const char* addArgument(JSCValue* v, GVariantBuilder* list, GUnixFDList* fds) {
  if (jsc_value_is_boolean(v)) {
    g_variant_builder_add(list, "v", wire::boolArg(jsc_value_to_boolean(v)));
    return nullptr;
  }
  if (!jsc_value_is_string(v)) return "malformed call";
  g_autoptr(GBytes) text = jsc_value_to_string_as_bytes(v);
  gsize n = 0;
  const auto* utf8 = static_cast<const uint8_t*>(g_bytes_get_data(text, &n));
  SecretScratch scratch(n);
  uint8_t* bytes = scratch.data();
  gsize len = 0;
  const char* problem = nullptr;
  if (n > 3 * wire::kMaxArgBytes || !bytesOfByteString(utf8, n, bytes, &len) ||
      len > wire::kMaxArgBytes) {
    problem = "malformed call";
  } else {
    const int fd = wire::memfile::create(bytes, len);
    const int index = fd >= 0 ? g_unix_fd_list_append(fds, fd, nullptr) : -1;
    if (fd >= 0) close(fd);
    if (index < 0) problem = "cannot pass the argument";
    else g_variant_builder_add(list, "v", wire::fileArg(index));
  }
  // The engine's UTF-8 copy is ours to clear.
  securemem::wipe(const_cast<uint8_t*>(utf8), n);
  return problem;
}

// window.__kavrinNative(method, args, resolve, reject): args holds booleans
// and byte strings. resolve is called with the answer and, when the answer
// has a byte member, that member's name (the member is a byte string).
void nativeCall(JSCValue* method, JSCValue* args, JSCValue* resolve, JSCValue* reject,
                gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  g_auto(GVariantBuilder) list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
  g_autoptr(GUnixFDList) fds = g_unix_fd_list_new();
  std::string methodName;
  const char* problem = nullptr;
  int32_t count = 0;
  if (!jsc_value_is_array(args) || !methodNameOf(method, &methodName)) {
    problem = "malformed call";
  } else {
    g_autoptr(JSCValue) length = jsc_value_object_get_property(args, "length");
    count = length != nullptr ? jsc_value_to_int32(length) : 0;
    if (count < 0 || static_cast<std::size_t>(count) > wire::kMaxCallArgs) problem = "malformed call";
  }
  for (int32_t i = 0; problem == nullptr && i < count; ++i) {
    g_autoptr(JSCValue) v = jsc_value_object_get_property_at_index(args, static_cast<guint>(i));
    problem = addArgument(v, &list, fds);
  }
  if (problem != nullptr) return rejectWith(reject, problem);
  g_autoptr(WebKitUserMessage) message = webkit_user_message_new_with_fd_list(
      wire::kCallMessage, wire::callParams(methodName.c_str(), &list), fds);
  auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(page, message, nullptr, &onAnswer, pending);
}

// What every call is refused with in a process outside its sandbox.
constexpr const char* kUnsandboxed = "网页进程未在沙箱中运行：本窗口不处理页面的任何调用";

void refusingCall(JSCValue*, JSCValue*, JSCValue*, JSCValue* reject, gpointer) {
  if (jsc_value_is_function(reject)) rejectWith(reject, kUnsandboxed);
}

// Whether the line of /proc/self/status naming field holds value.
bool statusHolds(std::string_view field, std::string_view value) {
  g_autofree gchar* text = nullptr;
  if (!g_file_get_contents("/proc/self/status", &text, nullptr, nullptr)) return false;
  for (std::string_view rest(text); !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(field)) continue;
    line.remove_prefix(field.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line == value;
  }
  return false;
}

// Whether this process's network namespace has no interface but loopback.
bool loopbackOnly() {
  g_autofree gchar* text = nullptr;
  if (!g_file_get_contents("/proc/self/net/dev", &text, nullptr, nullptr)) return false;
  std::string_view rest(text);
  bool sawLoopback = false;
  // Two heading lines, then one line per interface: "  name: counters".
  for (int line = 0; !rest.empty(); ++line) {
    const std::size_t end = rest.find('\n');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line < 2 || entry.empty()) continue;
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = entry.substr(0, colon);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    if (name != "lo") return false;
    sawLoopback = true;
  }
  return sawLoopback;
}

// Whether this process is in the sandbox: its system calls filtered, its
// network namespace its own, with loopback only.
bool sandboxed() { return statusHolds("Seccomp:", "2") && loopbackOnly(); }

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer isSandboxed) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !std::string_view(uri).starts_with(wire::kOrigin)) return;
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  const GCallback call =
      isSandboxed != nullptr ? G_CALLBACK(&nativeCall) : G_CALLBACK(&refusingCall);
  g_autoptr(JSCValue) fn =
      jsc_value_new_function(ctx, "__kavrinNative", call, page, nullptr, G_TYPE_NONE, 4,
                             JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_context_set_value(ctx, "__kavrinNative", fn);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&onWindowObjectCleared), sandboxed() ? GINT_TO_POINTER(1) : nullptr);
}
