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

// A user named 张三: the temporary directory (from TMP, as the system gives
// it, or named by the caller in UTF-8) holds Chinese characters, and the
// folder is made, reported in UTF-8, swept and removed all the same.
TEST_F(WindowsDataFolder, FoldersUnderANonAsciiProfileAreMadeSweptAndRemoved) {
  const fs::path temp = fs::path(dir_) / L"张三" / L"AppData" / L"Local" / L"Temp";
  fs::create_directories(temp);
  const std::u8string utf8Temp = temp.u8string();
  const std::string parent(utf8Temp.begin(), utf8Temp.end());
  const auto fromUtf8 = [](const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); };

  wchar_t savedTmp[MAX_PATH + 1] = {};
  const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH + 1);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", temp.c_str()));
  for (const std::string& given : {std::string(), parent}) {
    auto folder = desktop::DataFolder::create(given);
    ASSERT_TRUE(folder) << folder.error().message();
    const fs::path made = fromUtf8(folder->path());
    EXPECT_TRUE(fs::is_directory(made)) << folder->path();
    EXPECT_TRUE(fs::equivalent(made.parent_path(), temp)) << folder->path();

    fs::create_directory(temp / L"kavrin-wv2-111");  // a dead run's, with a free lock
    std::ofstream(temp / L"kavrin-wv2-111" / L".lock");
    EXPECT_EQ(desktop::sweepStaleDataFolders(given), 1);

    folder->remove();
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(temp));
  }
  SetEnvironmentVariableW(L"TMP", hadTmp > 0 && hadTmp <= MAX_PATH ? savedTmp : nullptr);
}

}  // namespace
