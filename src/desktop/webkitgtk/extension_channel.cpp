#include "desktop/webkitgtk/extension_channel.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/webkitgtk/gobject_ptr.h"
#include "desktop/webkitgtk/wire.h"

namespace desktop::webkitgtk {
namespace {

// A page call, kept for its answer.
struct PendingReply final : ReplyTo {
  explicit PendingReply(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  GPtr<WebKitUserMessage> message;
};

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

}  // namespace

errs::Error useWebExtension(WebKitWebContext* context) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Alone in its folder: the engine loads every module of that folder.
  const std::string folder =
      ec || exe.empty() ? std::string() : (exe.parent_path() / KAVRIN_WEB_EXTENSION_FOLDER).string();
  if (folder.empty() ||
      !std::filesystem::is_regular_file(std::filesystem::path(folder) / KAVRIN_WEB_EXTENSION_FILE,
                                        ec))
    return errs::Error::plain("缺少网页进程扩展：" + folder + "/" + KAVRIN_WEB_EXTENSION_FILE);
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  return {};
}

bool isCall(WebKitUserMessage* message) {
  return g_strcmp0(webkit_user_message_get_name(message), wire::kCallMessage) == 0;
}

void receiveCall(PageHost& host, WebKitUserMessage* message, bool fromOurPage) {
  PendingReply to(message);
  // Every file that came with the call is emptied and closed, also when the
  // call is refused.
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  auto args = std::make_shared<std::vector<PageArg>>();
  std::string_view problem;
  GVariant* params = webkit_user_message_get_parameters(message);
  const char* method = nullptr;
  GVariantIter* list = nullptr;
  if (!fromOurPage || !wire::readCall(params, &method, &list)) {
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
    return host.refuse(to, problem);
  }
  host.call(std::make_unique<PendingReply>(message), method,
             [args]() -> errs::Result<std::vector<PageArg>> { return std::move(*args); });
}

void sendAnswer(const PageHost& host, ReplyTo& to, PageReply& answer, bool windowOpen) {
  WebKitUserMessage* message = static_cast<PendingReply&>(to).message.get();
  GUnixFDList* fds = nullptr;
  int fd = -1;
  if (answer.error.ok() && !answer.bytesMember.empty()) {
    fd = wire::memfile::create(answer.bytes.data(), answer.bytes.size());
    if (fd < 0) answer.error = errs::Error::plain("cannot pass the answer");
  }
  answer.bytes.wipe();
  if (!windowOpen) {
    if (fd >= 0) ::close(fd);
    return;
  }
  GVariant* params;
  if (!answer.error.ok()) {
    params = wire::refusalParams(host.errorText(answer.error).c_str());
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

}  // namespace desktop::webkitgtk
