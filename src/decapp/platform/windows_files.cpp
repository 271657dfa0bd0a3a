// windows.h first: the other system headers depend on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <utility>

#include "decapp/platform/console.h"
#include "decapp/platform/files.h"
#include "decapp/platform/windows_text.h"

namespace decapp::platform {

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

PathRoot pathRoot(std::string_view path) {
  const auto sep = [&](std::size_t i) { return i < path.size() && isPathSeparator(path[i]); };
  if (sep(0) && sep(1)) {
    // "\\?\..." and "\\.\...": the rest is the system's, not to be touched.
    if (path.size() >= 3 && (path[2] == '?' || path[2] == '.') && (path.size() == 3 || sep(3))) {
      return PathRoot{"", 0, false, true};
    }
    // "\\server\share": both names stay, and ".." cannot leave the share.
    std::size_t i = 2;
    while (i < path.size() && !sep(i)) ++i;
    const std::size_t serverEnd = i;
    if (serverEnd == 2 || serverEnd + 1 >= path.size()) return PathRoot{"", 0, false, true};
    ++i;
    while (i < path.size() && !sep(i)) ++i;
    PathRoot r;
    r.prefix = "\\\\" + std::string(path.substr(2, serverEnd - 2)) + "\\" +
               std::string(path.substr(serverEnd + 1, i - serverEnd - 1)) + "\\";
    r.length = std::min(i + 1, path.size());
    r.rooted = true;
    return r;
  }
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive && sep(2)) return PathRoot{std::string(path.substr(0, 2)) + "\\", 3, true, false};
  if (drive) return PathRoot{std::string(path.substr(0, 2)), 2, false, false};
  if (sep(0)) return PathRoot{"\\", 1, true, false};
  return {};
}

namespace {

// Closes a handle that has not been handed on.
struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

#ifndef IO_REPARSE_TAG_APPEXECLINK
#define IO_REPARSE_TAG_APPEXECLINK 0x8000001BL
#endif
#ifndef IO_REPARSE_TAG_AF_UNIX
#define IO_REPARSE_TAG_AF_UNIX 0x80000023L
#endif

// A reparse point that leads elsewhere: a symbolic link, junction or mount
// point (every name-surrogate tag), an app execution alias, a socket. Other
// reparse points are files with a filter of their own in front of their
// data: cloud placeholders (OneDrive's Files On-Demand), deduplicated and
// compressed files. Those are plain files.
bool isLink(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return IsReparseTagNameSurrogate(tag) || tag == IO_REPARSE_TAG_APPEXECLINK ||
         tag == IO_REPARSE_TAG_AF_UNIX;
}

// Past MAX_PATH a path is handed over in its literal form, "\\?\C:\..." or
// "\\?\UNC\server\share\...", which has no such limit whatever the system's
// long-path setting. The path has been cleaned already: no "." or "..".
std::wstring longPathForm(std::wstring path) {
  if (path.size() < MAX_PATH - 12 || path.starts_with(L"\\\\?\\") ||
      path.starts_with(L"\\\\.\\")) {
    return path;
  }
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (n == 0 || n >= need) return path;
  full.resize(n);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A reparse point is opened itself, never followed (unless `follow`); a
// directory is opened only to look at it. A named pipe's server is allowed to
// identify the user, never to act as the user.
// Failures read "<op> <shown>: <system message>", as on POSIX.
errs::Result<HANDLE> openPath(const char* op, const std::string& path, const std::string& shown,
                              DWORD access, bool directoryToo, bool follow = false) {
  const std::string what = std::string(op) + " " + shown;
  auto wide = toWide(path);
  if (!wide) return errs::fail(errs::Error::plain(what + ": " + wide.error().message()));
  DWORD flags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  if (directoryToo) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  const HANDLE h = CreateFileW(longPathForm(std::move(*wide)).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errs::fail(windowsError(what, GetLastError()));
  return h;
}

FileInfo infoOf(HANDLE h) {
  FileInfo fi;  // not regular until shown to be
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_STANDARD_INFO standard{};
  // Pipes, consoles and other devices have no such information.
  if (GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return fi;
  }
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
    static_assert(sizeof id.FileId.Identifier == 2 * sizeof(uint64_t));
    fi.device = id.VolumeSerialNumber;
    std::memcpy(&fi.fileId, id.FileId.Identifier, sizeof fi.fileId);
    std::memcpy(&fi.fileIdHigh, id.FileId.Identifier + sizeof fi.fileId, sizeof fi.fileIdHigh);
  } else {
    // Systems or file systems without 128-bit ids: the 64-bit file index.
    BY_HANDLE_FILE_INFORMATION bhi{};
    if (!GetFileInformationByHandle(h, &bhi)) return fi;
    fi.device = bhi.dwVolumeSerialNumber;
    fi.fileId = (uint64_t{bhi.nFileIndexHigh} << 32) | bhi.nFileIndexLow;
  }
  constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  fi.isRegular = (tag.FileAttributes & kNotPlain) == 0 && !standard.Directory &&
                 !isLink(tag.FileAttributes, tag.ReparseTag);
  fi.size = standard.EndOfFile.QuadPart;
  return fi;
}

// A reparse point that is not a link, opened itself, would show the raw data
// behind its filter (nothing, for a placeholder not yet downloaded).
bool needsItsFilter(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         !isLink(tag.FileAttributes, tag.ReparseTag);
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
  if (needsItsFilter(*h)) {
    // Opened again through its filter. Should the name have been swapped for
    // a link meanwhile, this opens another file, which the caller's identity
    // check against the looked-up entry refuses.
    auto through = openPath("open", path, shown, GENERIC_READ, false, true);
    if (!through) return errs::fail(through.error());
    CloseHandle(*h);
    closer.h = *through;
  }
  // Only a file on a disk: never a pipe, console or other device, whose
  // reads could block or never end.
  if (GetFileType(closer.h) != FILE_TYPE_DISK) {
    return errs::fail(errs::Error::plain("open " + shown + ": not a file on disk"));
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(closer.h), _O_RDONLY | _O_BINARY);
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
