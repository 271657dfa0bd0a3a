#include "desktop/webkitgtk/extension_channel.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/webkitgtk/call_admission.h"
#include "desktop/webkitgtk/gobject_ptr.h"
#include "desktop/webkitgtk/wire.h"

namespace desktop::webkitgtk {
namespace {

// A page call, kept for its answer.
struct PendingReply final : ReplyTo {
  explicit PendingReply(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  GPtr<WebKitUserMessage> message;
};

// The files a call came with, taken out of its message at once (which then
// holds none until the answer): each is closed as soon as it is read, and
// every one not read is emptied and closed when the call is admitted or
// refused.
class ReceivedFiles {
 public:
  explicit ReceivedFiles(GUnixFDList* list) {
    if (list == nullptr) return;
    gint n = 0;
    g_autofree gint* fds = g_unix_fd_list_steal_fds(list, &n);
    if (fds != nullptr) fds_.assign(fds, fds + std::max(n, 0));
  }
  ReceivedFiles(const ReceivedFiles&) = delete;
  ReceivedFiles& operator=(const ReceivedFiles&) = delete;
  ~ReceivedFiles() {
    for (std::size_t i = 0; i < fds_.size(); ++i) drop(i);
  }

  // The size of each file that may be read (see wire::memfile::receivedSize).
  std::vector<std::optional<std::uint64_t>> sizes() const {
    std::vector<std::optional<std::uint64_t>> out;
    for (const int fd : fds_) out.emplace_back(wire::memfile::receivedSize(fd));
    return out;
  }

  // The first n bytes of file i, read into this process's wipeable storage;
  // the file is emptied and closed either way.
  std::optional<zorerid::SecretBytes> read(std::size_t i, std::size_t n) {
    std::optional<zorerid::SecretBytes> out;
    zorerid::SecretBytes bytes(n);
    if (wire::memfile::readAndEmpty(fds_[i], bytes.data(), n)) out.emplace(std::move(bytes));
    drop(i);
    return out;
  }

 private:
  void drop(std::size_t i) {
    if (fds_[i] < 0) return;
    wire::memfile::empty(fds_[i]);
    ::close(fds_[i]);
    fds_[i] = -1;
  }

  std::vector<int> fds_;
};

// The call's arguments as they came, when there are no more than a call may
// have and each is a boolean or a file index.
std::optional<std::vector<WireArg>> wireArgsOf(GVariantIter* list) {
  if (g_variant_iter_n_children(list) > wire::kMaxCallArgs) return std::nullopt;
  std::vector<WireArg> out;
  bool good = true;
  GVariant* item = nullptr;
  while (g_variant_iter_loop(list, "v", &item)) {
    if (const auto flag = wire::boolArgOf(item))
      out.push_back({false, *flag, -1});
    else if (const auto file = wire::fileArgOf(item))
      out.push_back({true, false, *file});
    else
      good = false;
  }
  if (!good) return std::nullopt;
  return out;
}

// The admitted call's arguments, read; nothing when a file held less than it said.
std::optional<std::vector<PageArg>> readArgs(ReceivedFiles& files,
                                             const std::vector<ArgPlan>& plan) {
  std::vector<PageArg> args;
  for (const ArgPlan& a : plan) {
    if (!a.isFile) {
      args.emplace_back(a.flag);
      continue;
    }
    auto bytes = files.read(static_cast<std::size_t>(a.file), a.readBytes);
    if (!bytes) return std::nullopt;
    args.emplace_back(std::move(*bytes));
  }
  return args;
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
  ReceivedFiles files(webkit_user_message_get_fd_list(message));
  GVariant* params = webkit_user_message_get_parameters(message);
  const char* method = nullptr;
  g_autoptr(GVariantIter) list = nullptr;
  if (!fromOurPage || !wire::readCall(params, &method, &list)) return host.refuse(to, kRefused);
  const auto wireArgs = wireArgsOf(list);
  if (!wireArgs) return host.refuse(to, kMalformedCall);
  std::vector<ArgPlan> plan;
  const std::string_view problem = admitCall(method, *wireArgs, files.sizes(), plan);
  if (!problem.empty()) return host.refuse(to, problem);
  auto read = readArgs(files, plan);
  if (!read) return host.refuse(to, kMalformedCall);
  auto args = std::make_shared<std::vector<PageArg>>(std::move(*read));
  host.call(std::make_unique<PendingReply>(message), method,
            [args]() -> errs::Result<std::vector<PageArg>> { return std::move(*args); });
}

void sendAnswer(const PageHost& host, ReplyTo& to, PageReply& answer, bool windowOpen) {
  WebKitUserMessage* message = static_cast<PendingReply&>(to).message.get();
  g_autoptr(GUnixFDList) fds = nullptr;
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
}

}  // namespace desktop::webkitgtk
