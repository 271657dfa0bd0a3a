/*
 * Looks up and reads files by path through POSIX calls. lstatPath describes a name without opening
 * it, ReadOnlyFile::stat describes the file actually opened, and both fill the same FileInfo, so a
 * caller can compare device and fileId. Error messages carry the shown path, not the one given to
 * the system.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "decapp/platform/console.h"
#include "decapp/platform/files.h"

namespace decapp::platform {

PathRoot pathRoot(std::string_view path) {
  // Only the first slash belongs to the root: "//a" also gives length 1.
  if (!path.empty() && path[0] == '/') return PathRoot{"/", 1, true, false};
  return {};
}

bool isPathSeparator(char c) { return c == '/'; }

namespace {

errs::Error systemError(const std::string& op, const std::string& path, int err) {
  return errs::Error::plain(op + " " + path + ": " + std::strerror(err));
}

FileInfo infoOf(const struct stat& st) {
  FileInfo fi;
  fi.isRegular = S_ISREG(st.st_mode);
  fi.size = static_cast<int64_t>(st.st_size);
  fi.device = static_cast<uint64_t>(st.st_dev);
  fi.fileId = static_cast<uint64_t>(st.st_ino);
  return fi;
}

}  // namespace

errs::Result<FileInfo> lstatPath(const std::string& path, const std::string& shown) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errs::fail(systemError("lstat", shown, errno));
  return infoOf(st);
}

errs::Result<ReadOnlyFile> ReadOnlyFile::open(const std::string& path, const std::string& shown) {
  int fd;
  do {
    // A symbolic link as the last component makes this fail, and a FIFO without a writer does not
    // block it. Other file types still open, so isRegular has to be checked through stat.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errs::fail(systemError("open", shown, errno));
  return ReadOnlyFile(fd, shown);
}

// The source is left with -1, so the descriptor is closed once.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), shown_(std::move(other.shown_)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

errs::Result<FileInfo> ReadOnlyFile::stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errs::fail(systemError("stat", shown_, errno));
  return infoOf(st);
}

zorerid::ReadResult ReadOnlyFile::read(std::span<uint8_t> buf) {
  return readHandle(fd_, buf, "read " + shown_);
}

}  // namespace decapp::platform
