// Windows data folders: a new folder under a fresh random name in the user's
// temporary directory (which only the user can read), removed with everything
// in it by its owner. Folders left by ended processes are not yet detected.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "desktop/data_folder.h"

namespace desktop {

namespace fs = std::filesystem;

errs::Result<DataFolder> DataFolder::create(const std::string& parent) {
  std::error_code ec;
  const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : fs::path(parent);
  if (ec) return errs::fail(errs::Error::plain("temporary directory: " + ec.message()));
  std::random_device rd;
  for (int i = 0; i < 64; ++i) {
    const fs::path p = base / (std::string(kDataFolderPrefix) + std::to_string(rd()));
    if (fs::create_directory(p, ec)) return DataFolder(p.generic_string(), -1);
    if (ec) return errs::fail(errs::Error::plain("create " + p.generic_string() + ": " + ec.message()));
  }
  return errs::fail(errs::Error::plain("no new name for the web view's data folder"));
}

DataFolder::DataFolder(DataFolder&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), lockFd_(std::exchange(other.lockFd_, -1)) {}

DataFolder::~DataFolder() { remove(); }

void DataFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  path_.clear();
}

int sweepStaleDataFolders(const std::string&) { return 0; }

}  // namespace desktop
