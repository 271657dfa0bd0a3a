// The web view's private folder for one run: "kavrin-wv2-<random decimal>"
// in the system temporary directory, readable by this user only, under a name
// that did not exist before. It is removed with everything in it when its
// owner lets go of it, and also when the process exits without unwinding
// (a toolkit that ends the process on a lost display); folders of ours left
// by processes that no longer run are swept away at the next start. It is
// made only where other users cannot rename entries (POSIX: a parent of ours
// or the system's, writable by others only with the sticky bit).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "errs/error.h"

namespace desktop {

inline constexpr std::string_view kDataFolderPrefix = "kavrin-wv2-";
// A folder whose lock is not held may belong to a process that is starting
// right now (it has not yet made or taken its lock); only once it has been
// left unchanged this long is it taken for a leftover.
inline constexpr std::chrono::seconds kUnlockedFolderGrace{60};

// Whether a folder name is one of ours: the prefix and a decimal number. Narrow
// or wide, as the system lists names.
template <class Char>
bool isDataFolderName(std::basic_string_view<Char> name) {
  if (name.size() <= kDataFolderPrefix.size()) return false;
  for (std::size_t i = 0; i < kDataFolderPrefix.size(); ++i)
    if (name[i] != static_cast<Char>(kDataFolderPrefix[i])) return false;
  for (std::size_t i = kDataFolderPrefix.size(); i < name.size(); ++i)
    if (name[i] < Char('0') || name[i] > Char('9')) return false;
  return true;
}

class DataFolder {
 public:
  // Creates a new folder in parent, a UTF-8 path (the system temporary
  // directory when empty); refuses a parent where other users could rename it.
  static errs::Result<DataFolder> create(const std::string& parent = "");
  DataFolder(DataFolder&& other) noexcept;
  DataFolder& operator=(DataFolder&&) = delete;
  DataFolder(const DataFolder&) = delete;
  ~DataFolder();  // remove()

  // UTF-8 on every system.
  const std::string& path() const { return path_; }
  // Removes the folder and everything in it; errors are ignored.
  void remove();

 private:
  DataFolder(std::string path, int lockFd, int parentFd = -1, int folderFd = -1)
      : path_(std::move(path)), lockFd_(lockFd), parentFd_(parentFd), folderFd_(folderFd) {}
  std::string path_;
  int lockFd_ = -1;  // holds the folder's lock while the run lasts
  // POSIX: the parent and the folder as opened when it was made; the folder
  // is removed through them, so a name that was swapped is never followed.
  int parentFd_ = -1;
  int folderFd_ = -1;
};

// Removes folders of ours in parent (the system temporary directory when
// empty) whose process no longer runs. Nothing is removed from a parent where
// other users could rename entries. Returns how many were removed.
int sweepStaleDataFolders(const std::string& parent = "");

}  // namespace desktop
