// The web view's data folder on Windows: a fresh folder whose lock is held
// while its owner lives, removed by the owner, and the sweep at start that
// removes only folders of ours whose run is gone.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/data_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class WindowsDataFolder : public testsupport::TempDirTest {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static void setWrittenMinutesAgo(const std::string& dir, int minutes) {
    const HANDLE h = CreateFileW(fs::path(dir).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{};
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= static_cast<uint64_t>(minutes) * 60 * 10'000'000;
    const FILETIME then{t.LowPart, t.HighPart};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &then));
    CloseHandle(h);
  }
  void makeFolder(const std::string& name, bool withLock) const {
    fs::create_directory(dir_ + "/" + name);
    std::ofstream(dir_ + "/" + name + "/leftover") << "x";
    if (withLock) std::ofstream(dir_ + "/" + name + "/.lock");
  }
};

TEST_F(WindowsDataFolder, LockIsHeldWhileTheOwnerLivesAndTheFolderGoesWithIt) {
  auto folder = desktop::DataFolder::create(dir_);
  ASSERT_TRUE(folder) << folder.error().message();
  const std::string path = folder->path();
  EXPECT_TRUE(fs::path(path).filename().string().starts_with(desktop::kDataFolderPrefix));
  std::ofstream(path + "/cache") << "web view data";

  const std::wstring lock = fs::path(path + "/.lock").wstring();
  const HANDLE h = CreateFileW(lock.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  EXPECT_EQ(desktop::sweepStaleDataFolders(dir_), 0);

  folder->remove();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(entries().empty());
}

// Only folders of ours whose process is gone are swept: the lock of a live
// run is held, a folder without a lock may be starting up unless it is old,
// and other names are not ours.
TEST_F(WindowsDataFolder, SweepRemovesOnlyFoldersOfDeadRuns) {
  makeFolder("kavrin-wv2-111", true);   // dead: its lock is free
  makeFolder("kavrin-wv2-333", false);  // just created by a starting run
  makeFolder("kavrin-wv2-444", false);  // never locked, long ago
  makeFolder("kavrin-wv2-abc", true);   // not a name of ours
  makeFolder("other-555", true);
  setWrittenMinutesAgo(dir_ + "/kavrin-wv2-444", 5);
  auto live = desktop::DataFolder::create(dir_);
  ASSERT_TRUE(live) << live.error().message();

  EXPECT_EQ(desktop::sweepStaleDataFolders(dir_), 2);
  std::vector<std::string> expected{fs::path(live->path()).filename().string(), "kavrin-wv2-333",
                                    "kavrin-wv2-abc", "other-555"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
}

}  // namespace
