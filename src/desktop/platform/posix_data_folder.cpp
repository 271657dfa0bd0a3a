// POSIX data folders: mkdir with mode 0700 under a fresh random name, in a
// parent where no other user can rename entries, an flock on
// "<folder>/.lock" held while the run lasts (a lock that can be taken marks
// the folder of a process that no longer runs), and an exit hook. Making,
// removing and sweeping work from descriptors, never re-resolving a path
// that was checked.
#include <dirent.h>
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
#include <utility>
#include <vector>

#include "desktop/data_folder.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 64;

void removeByPath(const std::string& path);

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
      removeByPath(slot);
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

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether other users could rename entries in the directory: then a folder of
// theirs could be swapped in under one of our names, so nothing there is
// touched. It must be ours or the system's, and writable by others only with
// the sticky bit.
bool othersCanRename(const struct stat& root) {
  if (root.st_uid != ::getuid() && root.st_uid != 0) return true;
  return (root.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (root.st_mode & S_ISVTX) == 0;
}

// The names in the directory behind fd, "." and ".." left out. Read through a
// duplicate, so fd itself stays open and usable.
std::vector<std::string> entryNames(int fd) {
  std::vector<std::string> names;
  const int dupFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return names;
  DIR* dir = ::fdopendir(dupFd);
  if (dir == nullptr) {
    ::close(dupFd);
    return names;
  }
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes everything inside the directory behind fd without following any
// link: each level is opened relative to the one above it.
void removeContents(int fd, int depth) {
  for (const std::string& name : entryNames(fd)) {
    if (::unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    if (depth <= 0) continue;
    const int sub =
        ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (sub < 0) continue;
    FdCloser closeSub{sub};
    removeContents(sub, depth - 1);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

// Deeper than any folder the web engine makes; bounds the descriptors open.
constexpr int kMaxRemovalDepth = 32;

// Whether the folder behind fd (already checked to be a directory of ours) is
// a leftover: changed longer ago than the grace period, which covers a run
// still between making the folder and locking it, and its lock missing or
// free. A free lock stays held by the caller while the folder is removed.
bool isStale(int fd, const struct stat& st, FdCloser& lock) {
  if (std::time(nullptr) - st.st_mtime <= kUnlockedFolderGrace.count()) return false;
  lock.fd = ::openat(fd, ".lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (lock.fd < 0) return errno == ENOENT;
  return ::flock(lock.fd, LOCK_EX | LOCK_NB) == 0;
}

// Opens the folder called name in the directory behind rootFd, without
// following a link, if it is a directory of ours.
int openOwnFolder(int rootFd, const std::string& name, struct stat& st) {
  const int fd =
      ::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Empties the folder behind fd, then removes name from the directory behind
// rootFd only while it still names that folder: a folder swapped in under the
// name is left alone.
bool removeFolderAt(int rootFd, const std::string& name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  removeContents(fd, kMaxRemovalDepth);
  struct stat now {};
  if (::fstatat(rootFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino)
    return false;
  return ::unlinkat(rootFd, name.c_str(), AT_REMOVEDIR) == 0;
}

// Removes the folder called name in the directory behind rootFd if it is a
// stale folder of ours. The folder is opened once, without following a link,
// and every later step works from that descriptor.
bool sweepOne(int rootFd, const std::string& name) {
  struct stat st {};
  const int fd = openOwnFolder(rootFd, name, st);
  if (fd < 0) return false;
  FdCloser closeFd{fd};
  FdCloser lock{-1};
  if (!isStale(fd, st, lock)) return false;
  return removeFolderAt(rootFd, name, fd);
}

// The exit hook's removal, when the owner's descriptors are out of reach: the
// parent was checked when the folder was made, so the name is still ours.
void removeByPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  const int rootFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return;
  FdCloser closeRoot{rootFd};
  const std::string name = path.substr(slash + 1);
  struct stat st {};
  const int fd = openOwnFolder(rootFd, name, st);
  if (fd < 0) return;
  FdCloser closeFd{fd};
  removeFolderAt(rootFd, name, fd);
}

std::string failure(const std::string& what, const std::string& path, int err) {
  return what + path + ": " + std::strerror(err);
}

}  // namespace

errs::Result<DataFolder> DataFolder::create(const std::string& parent) {
  const std::string root = tempRoot(parent);
  FdCloser rootFd{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  struct stat rootSt {};
  if (rootFd.fd < 0 || ::fstat(rootFd.fd, &rootSt) != 0)
    return errs::fail(errs::Error::plain(failure("无法创建临时数据目录: ", root, errno)));
  // There another user could rename our folder away and put one of theirs in
  // its place, for the web view to write into.
  if (othersCanRename(rootSt))
    return errs::fail(
        errs::Error::plain("无法创建临时数据目录: " + root +
                           ": 其他用户可以重命名其中的文件 (请将 TMPDIR 设为只属于本用户的目录)"));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = std::string(kDataFolderPrefix) + randomDecimal();
    std::string path = root + "/" + name;
    if (::mkdirat(rootFd.fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return errs::fail(errs::Error::plain(failure("无法创建临时数据目录: ", path, errno)));
    }
    ExitHook::instance().add(path);
    struct stat st {};
    FdCloser folderFd{openOwnFolder(rootFd.fd, name, st)};
    const int fd = folderFd.fd < 0
                       ? -1
                       : ::openat(folderFd.fd, ".lock",
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      DataFolder failed(path, -1, std::exchange(rootFd.fd, -1), std::exchange(folderFd.fd, -1));
      return errs::fail(errs::Error::plain(failure("无法锁定临时数据目录: ", path, err)));
    }
    return DataFolder(std::move(path), fd, std::exchange(rootFd.fd, -1),
                      std::exchange(folderFd.fd, -1));
  }
  return errs::fail(errs::Error::plain("无法创建临时数据目录: " + root));
}

DataFolder::DataFolder(DataFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())),
      lockFd_(std::exchange(other.lockFd_, -1)),
      parentFd_(std::exchange(other.parentFd_, -1)),
      folderFd_(std::exchange(other.folderFd_, -1)) {}

DataFolder::~DataFolder() { remove(); }

void DataFolder::remove() {
  if (path_.empty()) return;
  if (parentFd_ >= 0 && folderFd_ >= 0)
    removeFolderAt(parentFd_, path_.substr(path_.rfind('/') + 1), folderFd_);
  for (int* fd : {&lockFd_, &folderFd_, &parentFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  ExitHook::instance().drop(path_);
  path_.clear();
}

int sweepStaleDataFolders(const std::string& parent) {
  const int rootFd = ::open(tempRoot(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return 0;
  FdCloser closeRoot{rootFd};
  struct stat root {};
  if (::fstat(rootFd, &root) != 0 || othersCanRename(root)) return 0;
  int removed = 0;
  for (const std::string& name : entryNames(rootFd)) {
    if (isDataFolderName(std::string_view(name)) && sweepOne(rootFd, name)) ++removed;
  }
  return removed;
}

}  // namespace desktop
