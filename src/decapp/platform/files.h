// File facilities for reading a ciphertext file safely: look-up without
// following a final link, opening that neither follows a link nor blocks on a
// FIFO, information of the open file and same-file identity.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "errs/error.h"
#include "zorerid/io.h"

namespace decapp::platform {

// The start of a path that lexical cleaning keeps as it is. POSIX: "/" for
// a rooted path. Windows: a drive ("C:\" rooted, "C:" relative to that drive's
// folder), a UNC share ("\\server\share\"), a lone separator; a path in the
// form Windows takes literally ("\\?\", "\\.\") is kept whole.
struct PathRoot {
  std::string prefix;      // written with the system's separator
  std::size_t length = 0;  // bytes of the path it stands for
  bool rooted = false;     // ".." cannot climb above it
  bool literal = false;    // the path is not to be cleaned at all
};
PathRoot pathRoot(std::string_view path);

// "/" on POSIX; "\" and "/" on Windows, which writes "\".
bool isPathSeparator(char c);
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

struct FileInfo {
  bool isRegular = false;
  int64_t size = 0;
  uint64_t device = 0;
  // The inode number; on Windows the 128-bit file id (unique on ReFS too),
  // low and high halves.
  uint64_t fileId = 0;
  uint64_t fileIdHigh = 0;
};

// Same volume and same file.
inline bool sameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.fileId == b.fileId && a.fileIdHigh == b.fileIdHigh;
}

// Information of the entry itself; a final symbolic link is not followed.
// Failure messages quote `shown`, the path as the user typed it.
errs::Result<FileInfo> lstatPath(const std::string& path, const std::string& shown);

// A file opened for reading; closed on destruction.
class ReadOnlyFile {
 public:
  // Refuses to follow a final link and does not block on a FIFO or device.
  // Failure messages, here and of the open file, quote `shown`.
  static errs::Result<ReadOnlyFile> open(const std::string& path, const std::string& shown);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  errs::Result<FileInfo> stat() const;
  // Reads up to buf.size() bytes; n == 0 with no error is the end of the file.
  zorerid::ReadResult read(std::span<uint8_t> buf);

 private:
  ReadOnlyFile(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {}
  int fd_ = -1;
  std::string shown_;
};

}  // namespace decapp::platform
