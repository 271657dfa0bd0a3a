// Windows data folders: a new folder under a fresh random name in the user's
// temporary directory (which only the user can read), and "<folder>\.lock"
// held open without sharing while the run lasts: a lock file that can be
// opened marks the folder of a process that no longer runs. The owner closes
// the lock and removes the folder with everything in it.
#include <windows.h>
// after windows.h
#include <io.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "decapp/platform/windows_text.h"
#include "desktop/data_folder.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// A folder whose files are still held is tried again, for about two seconds.
constexpr int kRemovalAttempts = 20;
constexpr DWORD kRemovalRetryMs = 100;

// Paths stay UTF-16 inside and are UTF-8 outside: a narrow path would go
// through the C library's locale, which cannot hold a profile name such as
// "张三" (conversions then fail or throw).
fs::path fromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string toUtf8(const fs::path& p) {
  const std::u8string text = p.generic_u8string();
  return std::string(text.begin(), text.end());
}

fs::path tempRoot(const std::string& parent, std::error_code& ec) {
  return parent.empty() ? fs::temp_directory_path(ec) : fromUtf8(parent);
}

// Opens the lock file; share mode 0 keeps every other opener out while the
// handle lives.
HANDLE openLock(const fs::path& lock, DWORD disposition) {
  return CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

uint64_t ticks(const FILETIME& t) {  // 100 ns since 1601
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool isStale(const fs::path& dir) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(dir.c_str(), GetFileExInfoStandard, &info)) return false;
  const DWORD attrs = info.dwFileAttributes;
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;  // only plain folders: never follow a link out of the temporary directory
  }
  const HANDLE h = openLock(dir / L".lock", OPEN_EXISTING);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;  // held, or not ours to judge
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const uint64_t graceTicks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kUnlockedFolderGrace).count() / 100;
  return ticks(now) - ticks(info.ftLastWriteTime) > graceTicks;
}

}  // namespace

errs::Result<DataFolder> DataFolder::create(const std::string& parent) {
  std::error_code ec;
  const fs::path base = tempRoot(parent, ec);
  if (ec) {
    return errs::fail(errs::Error::plain("无法创建临时数据目录: " + ec.message()));
  }
  std::random_device rd;
  for (int i = 0; i < 64; ++i) {
    const uint64_t v = (static_cast<uint64_t>(rd()) << 32) | rd();
    const fs::path p = base / (std::wstring(kDataFolderPrefix.begin(), kDataFolderPrefix.end()) +
                               std::to_wstring(v));
    if (!fs::create_directory(p, ec)) {
      if (ec) {
        return errs::fail(errs::Error::plain("无法创建临时数据目录: " + toUtf8(p) + ": " +
                                             ec.message()));
      }
      continue;  // the name exists
    }
    const HANDLE lock = openLock(p / L".lock", CREATE_NEW);
    const int fd =
        lock == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(lock), 0);
    if (fd < 0) {
      errs::Error why = decapp::platform::windowsError("无法锁定临时数据目录: " + toUtf8(p),
                                                        GetLastError());
      if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
      DataFolder failed(toUtf8(p), -1);  // removes the folder
      return errs::fail(std::move(why));
    }
    return DataFolder(toUtf8(p), fd);
  }
  return errs::fail(errs::Error::plain("无法创建临时数据目录: " + toUtf8(base)));
}

DataFolder::DataFolder(DataFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), lockFd_(std::exchange(other.lockFd_, -1)) {}

DataFolder::~DataFolder() { remove(); }

void DataFolder::remove() {
  if (path_.empty()) return;
  // An open file cannot be deleted here: the lock goes first.
  if (lockFd_ >= 0) _close(lockFd_);
  lockFd_ = -1;
  // The runtime's processes may still be letting go of their files (a
  // crash dump being written): a few tries, for about two seconds.
  const fs::path path = fromUtf8(path_);
  for (int attempt = 0;; ++attempt) {
    std::error_code ec;
    fs::remove_all(path, ec);
    std::error_code gone;
    if (!fs::exists(path, gone) && !gone) break;
    if (attempt == kRemovalAttempts) break;
    Sleep(kRemovalRetryMs);
  }
  path_.clear();
}

int sweepStaleDataFolders(const std::string& parent) {
  int removed = 0;
  std::error_code ec;
  const fs::path base = tempRoot(parent, ec);
  if (ec) return 0;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isDataFolderName(std::wstring_view(it->path().filename().native())) ||
        !isStale(it->path()))
      continue;
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
  }
  return removed;
}

}  // namespace desktop
