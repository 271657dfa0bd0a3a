/*
 * Runs runDesktop with a FakeShell, whose page callback stands for the time the window is open,
 * and checks the settings handed over and the data folder before and after. The later tests call
 * sweepStaleDataFolders and DataFolder directly on real directories, with real locks, modes, times
 * and links. All of it happens below the temporary directory dir_, so an empty dir_ at the end
 * means the run cleaned up after itself.
 */
#include "desktop/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "desktop/data_folder.h"
#include "desktop/fake_shell.h"
#include "support/fixture_manifest.h"
#include "support/json.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using desktoptest::FakeShell;

constexpr uint8_t kPage[] = "<!doctype html>";
// The settings test compares the address of this array, so the tree has to reach the shell without
// being copied.
const desktop::Asset kTree[] = {{"/", "text/html; charset=utf-8", kPage}};

class HostTest : public testsupport::TempDirTest {
 protected:
  desktop::HostOptions options() const { return {dir_, kTree, 0ns}; }
  // Directory order is unspecified, so the result is good for checking emptiness, not sequence.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(HostTest, HandsTheShellTheWindowSettingsAndAPrivateFolder) {
  std::string folder;
  // The folder can be examined only in here, since it is gone once runDesktop returns.
  FakeShell shell([&](const desktop::ShellSettings& s, FakeShell&) {
    folder = s.dataFolder;
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    return errs::Error{};
  });
  ASSERT_TRUE(desktop::runDesktop(shell, options()).ok());

  const desktop::ShellSettings& s = shell.seen();
  EXPECT_EQ(s.title,
            "Kavrin · 青岚密卷 — Offline Post-Quantum Decryptor (RAM Only · 10s Auto-Wipe)");
  EXPECT_EQ(std::tuple(s.width, s.height, s.minWidth, s.minHeight), std::tuple(820, 700, 580, 560));
  uint32_t rgba = 0;
  // Copies the colour's four bytes as they lie in memory: 4, 8, 20 and 255, which read as
  // 0xff140804 with the lowest byte first.
  std::memcpy(&rgba, &s.background, 4);
  EXPECT_EQ(rgba, 0xff140804u);  // on a little-endian machine
  EXPECT_EQ(s.initialTheme, desktop::WindowTheme::Dark);
  EXPECT_FALSE(s.contextMenu);
  EXPECT_FALSE(s.zoomByKeyboardOrWheel);
  EXPECT_FALSE(s.fraudulentWebsiteDetection);
  EXPECT_EQ(s.bindingName, "kavrin");
  EXPECT_EQ(s.assets.data(), kTree);
  // Only the beginning is fixed; the policy may continue after it.
  EXPECT_TRUE(s.contentSecurityPolicy.starts_with(
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "connect-src 'self'; object-src 'none'; base-uri 'none'"));
  EXPECT_EQ(s.errorFormatter(errs::Error{}), "");
  EXPECT_EQ(s.errorFormatter(errs::Error::plain("x")), "x");

  const std::string name = fs::path(folder).filename().string();
  // substr throws when the start lies beyond the end, so the start is capped at the name's length.
  // A name that is too short then gives no digits and fails the check below.
  const std::string digits = name.substr(std::min(name.size(), std::string("kavrin-wv2-").size()));
  EXPECT_TRUE(name.starts_with("kavrin-wv2-") && !digits.empty() &&
              digits.find_first_not_of("0123456789") == std::string::npos)
      << name;
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir_));
  EXPECT_FALSE(fs::exists(folder));
}

// With no tree in the options the host serves its embedded page. The paths are compared in order,
// and the indices below depend on that order.
TEST_F(HostTest, EmbeddedPageServesTheThreeFiles) {
  FakeShell shell([&](const desktop::ShellSettings& s, FakeShell&) {
    std::vector<std::string> paths;
    for (const auto& a : s.assets) paths.emplace_back(a.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/styles.css", "/app.js"}));
    EXPECT_EQ(s.assets[1].contentType, "text/css; charset=utf-8");
    EXPECT_EQ(s.assets[2].contentType, "text/javascript; charset=utf-8");
    return errs::Error{};
  });
  ASSERT_TRUE(desktop::runDesktop(shell, desktop::HostOptions{dir_, {}, 0ns}).ok());
}

// A failing shell: its error comes back unchanged, the vault is wiped (no
// expiry follows a plaintext stored before the failure) and the folder goes.
TEST_F(HostTest, ShellFailureWipesAndRemovesTheFolder) {
  const testsupport::Json* c = testsupport::fixtureCase("s01");
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> ciphertext = testsupport::readTestFile("fixtures/" + (*c)["file"].str());
  std::vector<uint8_t> password = (*c)["password_hex"].hex();
  FakeShell shell(
      [&](const desktop::ShellSettings& s, FakeShell&) {
        std::vector<desktop::PageArg> args;
        args.push_back(desktoptest::bytesArg(ciphertext));
        args.push_back(desktoptest::bytesArg(password));
        // Waiting for the answer makes sure that a plaintext is stored before the shell fails.
        EXPECT_TRUE(desktoptest::callAsync(*s.bound, "Decrypt", std::move(args)).get().error.ok());
        return errs::Error::plain("display lost");
      },
      /*callShutdown=*/false);
  // Without the shell's shutdown call, the wipe has to come from runDesktop itself.
  auto opts = options();
  opts.testingOnlyTimeToLive = 300ms;
  const errs::Error err = desktop::runDesktop(shell, opts);
  EXPECT_EQ(err.message(), "display lost");
  EXPECT_TRUE(entries().empty());
  // Longer than the 300 ms lifetime, so a plaintext left in the vault would have announced its
  // expiry by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shell.handle()->events().empty());
}

// Both hosts run in one process, so the process id alone cannot keep their folder names apart.
TEST_F(HostTest, TwoHostsGetDifferentFoldersAndKeepEachOthers) {
  std::barrier both(2);
  std::string folders[2];
  auto runOne = [&](int i) {
    FakeShell shell([&, i](const desktop::ShellSettings& s, FakeShell&) {
      folders[i] = s.dataFolder;
      both.arrive_and_wait();  // both folders exist
      EXPECT_TRUE(fs::exists(folders[0]) && fs::exists(folders[1]));
      // The second meeting keeps either host from finishing, and so removing its folder, before
      // the other has looked.
      both.arrive_and_wait();
      return errs::Error{};
    });
    EXPECT_TRUE(desktop::runDesktop(shell, options()).ok());
  };
  std::thread a(runOne, 0), b(runOne, 1);
  a.join();
  b.join();
  EXPECT_NE(folders[0], folders[1]);
  EXPECT_TRUE(entries().empty());
}

// Only folders of ours whose process is gone are swept, each in a parent of
// its own: the lock of a live run is held, a folder changed within the grace
// period may be starting up, other names are not ours, links are never
// followed, and nothing goes where other users could rename entries.
TEST_F(HostTest, StartSweepsOnlyFoldersOfDeadRuns) {
  // None leaves out the lock file, Free creates it unlocked, and Held has the test lock it as a
  // running program would.
  enum class Lock { None, Free, Held };
  // The names link and inner-link are markers for the setup below, not folder names; both rows use
  // kavrin-wv2-9 as the name the sweep sees.
  struct Row {
    const char* what;
    std::string name;
    Lock lock;
    bool old;  // last changed before the grace period
    mode_t parentMode;
    bool swept;
  };
  const std::vector<Row> rows = {
      {"dead run", "kavrin-wv2-111", Lock::Free, true, 0700, true},
      {"live run", "kavrin-wv2-222", Lock::Held, true, 0700, false},
      {"starting, no lock file yet", "kavrin-wv2-333", Lock::None, false, 0700, false},
      {"starting, lock file not yet locked", "kavrin-wv2-334", Lock::Free, false, 0700, false},
      {"no lock file, past the grace", "kavrin-wv2-335", Lock::None, true, 0700, true},
      {"not a name of ours", "kavrin-wv2-abc", Lock::Free, true, 0700, false},
      {"not a name of ours", "other-444", Lock::Free, true, 0700, false},
      {"a link under our name", "link", Lock::Free, true, 0700, false},
      {"holds a link to a file outside", "inner-link", Lock::Free, true, 0700, true},
      {"others may rename in the parent", "kavrin-wv2-555", Lock::Free, true, 0777, false},
      {"others may write, sticky parent", "kavrin-wv2-666", Lock::Free, true, 01777, true},
  };
  const std::string outside = writeFile("outside", "keep");
  // Twice the grace period, well clear of its edge.
  const auto past = std::chrono::system_clock::now() - 2 * desktop::kUnlockedFolderGrace;
  // Access time first, then modification time, as utimensat expects them.
  const struct timespec old[2] = {{std::chrono::system_clock::to_time_t(past), 0},
                                  {std::chrono::system_clock::to_time_t(past), 0}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // With one candidate to a parent, the sweep's count can only be 0 or 1, and a row cannot
    // affect another.
    const std::string parent = dir_ + "/" + std::to_string(i);
    fs::create_directory(parent);
    // A link row keeps the folder under another name and links to it.
    const bool linkRow = r.name == "link";
    const std::string name = linkRow || r.name == "inner-link" ? "kavrin-wv2-9" : r.name;
    const std::string folder = parent + "/" + (linkRow ? "target" : name);
    fs::create_directory(folder);
    // A file here and another one level down: sweeping has to empty nested directories too.
    std::ofstream(folder + "/leftover") << "x";
    fs::create_directory(folder + "/data");
    std::ofstream(folder + "/data/cache") << "x";
    if (r.name == "inner-link") fs::create_symlink(outside, folder + "/data/outside");
    if (r.lock != Lock::None) std::ofstream(folder + "/.lock");
    if (linkRow) fs::create_directory_symlink(folder, parent + "/" + name);
    // Has to follow the creation of the entries, because adding one to a directory renews its
    // modification time.
    if (r.old) {
      ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
    }
    // Set explicitly, since the mode at creation is subject to the umask.
    ASSERT_EQ(::chmod(parent.c_str(), r.parentMode), 0);
    // An flock lock belongs to the open file, not the process, so the sweep's own open of the same
    // file meets the lock even within this test.
    const int held = r.lock == Lock::Held ? ::open((folder + "/.lock").c_str(), O_RDONLY) : -1;
    if (r.lock == Lock::Held) {
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }

    EXPECT_EQ(desktop::sweepStaleDataFolders(parent), r.swept ? 1 : 0) << r.what;
    EXPECT_EQ(fs::exists(folder + "/leftover"), !r.swept) << r.what;
    // Only the link row has a link under this name, and it must still be there afterwards.
    EXPECT_EQ(fs::is_symlink(parent + "/" + name), linkRow) << r.what;
    if (held >= 0) ::close(held);
  }
  // Removing the folder with the inner link must delete the link itself and not the file it points
  // to.
  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

// The folder is made only where no other user can rename entries (else one
// of theirs could be swapped in under our name), and removed through the
// descriptors it was made with: a folder put in its place is left alone.
TEST_F(HostTest, DataFolderIsMadeOnlyWhereOthersCannotRenameAndRemovedThroughItsDescriptors) {
  // The sticky bit decides between 01777 and 0777: with it, users who own neither the entry nor
  // the directory cannot rename it. Group write without it is refused as well.
  struct Row {
    const char* what;
    mode_t mode;
    bool otherOwner;
    bool made;
  };
  const std::vector<Row> rows = {
      {"own parent", 0700, false, true},
      {"others may write, sticky", 01777, false, true},
      {"others may write", 0777, false, false},
      {"group may write", 0770, false, false},
      {"another user's parent", 0755, true, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (r.otherOwner && ::geteuid() != 0) continue;  // chown needs root
    const std::string parent = dir_ + "/" + std::to_string(i);
    fs::create_directory(parent);
    ASSERT_EQ(::chmod(parent.c_str(), r.mode), 0);
    if (r.otherOwner) {
      ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
    }
    auto folder = desktop::DataFolder::create(parent);
    EXPECT_EQ(folder.has_value(), r.made) << r.what;
    // The error has to name the parent, so that the user can tell which directory was refused.
    if (!folder) {
      EXPECT_NE(folder.error().message().find(parent), std::string::npos) << r.what;
    }
    // A refusal leaves nothing behind in the parent.
    EXPECT_EQ(fs::is_empty(parent), !r.made) << r.what;
  }

  auto folder = desktop::DataFolder::create(dir_);
  ASSERT_TRUE(folder.has_value());
  const std::string path = folder->path();
  std::ofstream(path + "/cache") << "x";
  // Moves the real folder away and puts a different one at its old path, so that path and
  // descriptors now lead to different directories.
  fs::rename(path, dir_ + "/moved");
  fs::create_directory(path);
  std::ofstream(path + "/theirs") << "keep";
  folder->remove();
  EXPECT_TRUE(fs::exists(path + "/theirs"));
  // The moved folder was emptied through its descriptor, but the directory itself remains, because
  // its old name now belongs to the other one.
  EXPECT_TRUE(fs::is_empty(dir_ + "/moved"));
}

}  // namespace
