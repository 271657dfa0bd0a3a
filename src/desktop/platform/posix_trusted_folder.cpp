// Trusted folders on POSIX: each step an openat from the folder above with
// O_NOFOLLOW, then fstat on what was opened.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/platform/trusted_folder.h"

namespace desktop {
namespace {

// Decides whether checkOwner accepts the sticky bit: Above is a folder only walked through, Last
// is the file or folder actually asked for.
enum class Place { Above, Last };

errs::Error refusal(const std::string& path, const char* why) {
  return errs::Error::plain(path + ": " + why);
}

// Absence gets its own error kind, so a caller can tell it from a refusal. A link opened as a file
// gives ELOOP under O_NOFOLLOW.
errs::Error openFailure(const std::string& path, int err) {
  if (err == ENOENT)
    return errs::Error::withDetail(ErrTrustedFileMissing, path + ": 不存在", nullptr);
  if (err == ELOOP) return refusal(path, "是符号链接");
  return refusal(path, std::strerror(err));
}

// Whether only root or this user can change what st describes.
errs::Error checkOwner(const struct stat& st, const std::string& path, Place place) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return refusal(path, "不属于 root 或本用户");
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  // A root-owned folder of mode 1777 passes as Above but is refused as Last; mode 0775 is refused
  // in both places, whatever the group is.
  if (othersWrite && !(place == Place::Above && sticky))
    return refusal(path, "可被组或其他用户写入");
  return {};
}

errs::Result<TrustedFd> openChecked(int at, const std::string& name, const std::string& path,
                                    bool folder, Place place) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so the S_ISREG check below gets
  // to refuse it.
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK);
  TrustedFd fd(::openat(at, name.c_str(), flags));
  if (fd.get() < 0) return errs::fail(openFailure(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errs::fail(refusal(path, std::strerror(errno)));
  if (!folder && !S_ISREG(st.st_mode)) return errs::fail(refusal(path, "不是普通文件"));
  if (errs::Error e = checkOwner(st, path, place); !e.ok()) return errs::fail(std::move(e));
  return fd;
}

// The names in the folder behind fd, "." and ".." left out; read through a
// duplicate, so fd stays usable.
errs::Result<std::vector<std::string>> entryNames(const TrustedFd& fd, const std::string& path) {
  // closedir also closes the descriptor it reads from, hence the duplicate. The two share one read
  // offset, so a second listing through the same fd would not start at the beginning.
  const int dupFd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = dupFd < 0 ? nullptr : ::fdopendir(dupFd);
  if (dir == nullptr) {
    // Saved first, since close may overwrite errno. Until fdopendir succeeds, dupFd is still ours
    // to close.
    const int err = errno;
    if (dupFd >= 0) ::close(dupFd);
    return errs::fail(refusal(path, std::strerror(err)));
  }
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

TrustedFd::~TrustedFd() {
  if (fd_ >= 0) ::close(fd_);
}

TrustedFd& TrustedFd::operator=(TrustedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

errs::Result<TrustedFd> openTrustedFolder(const std::string& path) {
  if (path.empty() || path.front() != '/') return errs::fail(refusal(path, "不是绝对路径"));
  std::vector<std::string> parts;
  // Empty parts and "." are dropped: "/usr//lib/" gives "usr" and "lib", while "/" gives no parts,
  // which makes the root itself Last below.
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") return errs::fail(refusal(path, "含有 .."));
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  auto at = openChecked(AT_FDCWD, "/", "/", true, parts.empty() ? Place::Last : Place::Above);
  std::string walked;
  for (std::size_t i = 0; at && i < parts.size(); ++i) {
    walked += "/" + parts[i];
    // The new folder is opened before at is overwritten, so the parent's descriptor is still open
    // for openat. The first failure ends the loop, and its error names the path walked so far.
    at = openChecked(at->get(), parts[i], walked, true,
                     i + 1 == parts.size() ? Place::Last : Place::Above);
  }
  return at;
}

// name must be a single component: O_NOFOLLOW guards only the last one, and folders inside name
// would go unchecked.
errs::Result<TrustedFd> openTrustedFile(const TrustedFd& folder, const std::string& folderPath,
                                        std::string_view name) {
  return openChecked(folder.get(), std::string(name), folderPath + "/" + std::string(name), false,
                     Place::Last);
}

errs::Error checkTrustedSingleFileFolder(const TrustedFd& folder, const std::string& folderPath,
                                         std::string_view name, std::string_view onlyFile) {
  const std::string path = folderPath + "/" + std::string(name);
  auto sub = openChecked(folder.get(), std::string(name), path, true, Place::Last);
  if (!sub) return sub.error();
  auto names = entryNames(*sub, path);
  if (!names) return names.error();
  for (const std::string& n : *names)
    if (n != onlyFile) return refusal(path + "/" + n, "不应在此文件夹中");
  // An empty folder passes the loop above and fails here as ErrTrustedFileMissing.
  auto file = openTrustedFile(*sub, path, onlyFile);
  return file ? errs::Error{} : file.error();
}

}  // namespace desktop
