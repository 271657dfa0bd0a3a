// Files beside the executable that are run as code: the window module and
// the web-process extension. They are trusted only where no other user can
// change them: every folder on the way is opened without following a link,
// and each folder and file must belong to root or to this user and be
// writable by no one else (a folder above the last may be writable by others
// with the sticky bit, as /tmp is: they cannot rename what is ours there).
// What was checked is used through the descriptor that was checked.
#pragma once

#include <string>
#include <string_view>

#include "errs/error.h"

namespace desktop {

// A file or folder asked for is not there.
inline constexpr errs::ErrorKind ErrTrustedFileMissing{"不存在"};

// An open descriptor, closed when its owner goes.
class TrustedFd {
 public:
  explicit TrustedFd(int fd) : fd_(fd) {}
  TrustedFd(TrustedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TrustedFd& operator=(TrustedFd&& other) noexcept;
  TrustedFd(const TrustedFd&) = delete;
  ~TrustedFd();
  int get() const { return fd_; }
  // "/proc/self/fd/<n>": the checked file itself, for a loader that takes a path.
  std::string procPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Errors name the path and say why ("<path>: <reason>").

// The folder at an absolute path.
errs::Result<TrustedFd> openTrustedFolder(const std::string& path);
// The regular file called name in the folder behind folder (shown as folderPath).
errs::Result<TrustedFd> openTrustedFile(const TrustedFd& folder, const std::string& folderPath,
                                        std::string_view name);
// The folder called name in the folder behind folder, holding nothing but the
// one trusted file onlyFile (a loader that takes every module of a folder
// then takes only that one).
errs::Error checkTrustedSingleFileFolder(const TrustedFd& folder, const std::string& folderPath,
                                         std::string_view name, std::string_view onlyFile);

}  // namespace desktop
