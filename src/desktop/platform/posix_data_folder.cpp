// POSIX data folders: mkdir with mode 0700 under a fresh random name, an
// flock on "<folder>/.lock" held while the run lasts (a lock that can be taken
// marks the folder of a process that no longer runs), and an exit hook.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "desktop/data_folder.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 64;

// The folders the exit hook removes. Process-wide by necessity: an exit
// handler takes no arguments. Fixed slots, so registering never allocates.
class ExitHook {
 public:
  static ExitHook& instance() {
    static ExitHook hook;
    return hook;
  }
  void add(const std::string& path) {
    std::lock_guard lock(mu_);
    if (!registered_) {
      std::atexit(&ExitHook::onExit);
      registered_ = true;
    }
    for (auto& slot : slots_) {
      if (slot.empty()) {
        slot = path;
        return;
      }
    }
  }
  void drop(const std::string& path) {
    std::lock_guard lock(mu_);
    for (auto& slot : slots_)
      if (slot == path) slot.clear();
  }

 private:
  static void onExit() {
    ExitHook& self = instance();
    std::lock_guard lock(self.mu_);
    for (auto& slot : self.slots_) {
      if (slot.empty()) continue;
      std::error_code ignored;
      fs::remove_all(slot, ignored);
      slot.clear();
    }
  }
  std::mutex mu_;
  bool registered_ = false;
  std::array<std::string, 4> slots_;
};

std::string tempRoot(const std::string& parent) {
  if (!parent.empty()) return parent;
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);  // honours TMPDIR
  return ec ? std::string("/tmp") : p.string();
}

std::string randomDecimal() {
  uint64_t v = 0;
  while (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    if (errno != EINTR) break;
  }
  return std::to_string(v);
}

bool isStale(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return false;
  const std::string lockPath = dir + "/.lock";
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return errno == ENOENT && std::time(nullptr) - st.st_mtime > kUnlockedFolderGrace.count();
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace

errs::Result<DataFolder> DataFolder::create(const std::string& parent) {
  const std::string root = tempRoot(parent);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = root + "/" + std::string(kDataFolderPrefix) + randomDecimal();
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return errs::fail(
          errs::Error::plain("无法创建临时数据目录: " + path + ": " + std::strerror(errno)));
    }
    ExitHook::instance().add(path);
    const std::string lockPath = path + "/.lock";
    const int fd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      DataFolder failed(path, -1);
      return errs::fail(
          errs::Error::plain("无法锁定临时数据目录: " + path + ": " + std::strerror(err)));
    }
    return DataFolder(std::move(path), fd);
  }
  return errs::fail(errs::Error::plain("无法创建临时数据目录: " + root));
}

DataFolder::DataFolder(DataFolder&& other) noexcept
    : path_(std::move(other.path_)), lockFd_(other.lockFd_) {
  other.path_.clear();
  other.lockFd_ = -1;
}

DataFolder::~DataFolder() { remove(); }

void DataFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  ExitHook::instance().drop(path_);
  path_.clear();
}

int sweepStaleDataFolders(const std::string& parent) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(tempRoot(parent), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isDataFolderName(std::string_view(name)) || !isStale(it->path().string())) continue;
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
  }
  return removed;
}

}  // namespace desktop
