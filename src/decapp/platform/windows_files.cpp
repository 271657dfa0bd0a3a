// windows.h first: the other system headers depend on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <utility>

#include "decapp/platform/console.h"
#include "decapp/platform/files.h"
#include "decapp/platform/windows_text.h"

namespace decapp::platform {
namespace {

// Closes a handle that has not been handed on.
struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// A reparse point (symbolic link, junction, mount point) is opened itself,
// never followed; a directory is opened only to look at it.
// Failures read "<op> <shown>: <system message>", as on POSIX.
errs::Result<HANDLE> openPath(const char* op, const std::string& path, const std::string& shown,
                              DWORD access, bool directoryToo) {
  const std::string what = std::string(op) + " " + shown;
  auto wide = toWide(path);
  if (!wide) return errs::fail(errs::Error::plain(what + ": " + wide.error().message()));
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
  if (directoryToo) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  const HANDLE h = CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errs::fail(windowsError(what, GetLastError()));
  return h;
}

FileInfo infoOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bhi{};
  // Pipes, consoles and other devices have no such information.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &bhi)) {
    FileInfo fi;
    fi.isRegular = false;
    return fi;
  }
  FileInfo fi;
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  fi.isRegular = (bhi.dwFileAttributes & kNotPlain) == 0;
  fi.size = static_cast<int64_t>((uint64_t{bhi.nFileSizeHigh} << 32) | bhi.nFileSizeLow);
  fi.device = bhi.dwVolumeSerialNumber;
  fi.fileId = (uint64_t{bhi.nFileIndexHigh} << 32) | bhi.nFileIndexLow;
  return fi;
}

}  // namespace

errs::Result<FileInfo> lstatPath(const std::string& path, const std::string& shown) {
  auto h = openPath("lstat", path, shown, FILE_READ_ATTRIBUTES, true);
  if (!h) return errs::fail(h.error());
  HandleCloser closer{*h};
  return infoOf(*h);
}

errs::Result<ReadOnlyFile> ReadOnlyFile::open(const std::string& path, const std::string& shown) {
  auto h = openPath("open", path, shown, GENERIC_READ, false);
  if (!h) return errs::fail(h.error());
  HandleCloser closer{*h};
  // Only a file on a disk: never a pipe, console or other device, whose
  // reads could block or never end.
  if (GetFileType(*h) != FILE_TYPE_DISK) {
    return errs::fail(errs::Error::plain("open " + shown + ": not a file on disk"));
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(*h), _O_RDONLY | _O_BINARY);
  if (fd < 0) return errs::fail(windowsError("open " + shown, GetLastError()));
  closer.h = INVALID_HANDLE_VALUE;  // the descriptor owns it now
  return ReadOnlyFile(fd, shown);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), shown_(std::move(other.shown_)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) _close(fd_);
}

errs::Result<FileInfo> ReadOnlyFile::stat() const {
  return infoOf(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)));
}

zorerid::ReadResult ReadOnlyFile::read(std::span<uint8_t> buf) {
  return readHandle(fd_, buf, "read " + shown_);
}

}  // namespace decapp::platform
