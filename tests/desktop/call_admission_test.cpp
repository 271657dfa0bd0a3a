/*
 * Feeds admitCall a table of page calls and checks the refusal text and, for admitted calls, the
 * plan for reading their files. A call is described by its method name, its arguments and the
 * sizes of the files that came with it. No file content appears, so the decision has to be made
 * before anything is read.
 */
#include "desktop/webkitgtk/call_admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/page_host.h"

namespace {

using desktop::webkitgtk::admitCall;
using desktop::webkitgtk::ArgPlan;
using desktop::webkitgtk::kMaxPasswordBytes;
using desktop::webkitgtk::WireArg;
using Sizes = std::vector<std::optional<std::uint64_t>>;

// 8 MiB, 8 * 1024 * 1024, stated here as a number of its own.
constexpr std::uint64_t kCeiling = 8388608;

// The index points into the list of file sizes; a flag carries -1 because it has no file.
WireArg file(int index) { return {true, false, index}; }
WireArg flag(bool value) { return {false, value, -1}; }

// sizes has one entry for each file delivered, in delivery order, and nullopt stands for something
// that is not a regular file. reads follows the order of the arguments instead: file(1), file(0)
// with sizes 100 and 8 gives reads of 8 and 100.
struct Case {
  std::string name;
  std::string method;
  std::vector<WireArg> args;
  Sizes sizes;
  std::string_view refusal;             // empty: admitted
  std::vector<std::size_t> reads = {};  // bytes read of each file argument
};

// Each delivered file must be named exactly once. An overlong ciphertext is still admitted, but
// cut: 41943040 bytes give a read of 8388609, enough to show that it is too long. An overlong
// password is refused outright. A session number may have 20 bytes, the digits of the largest
// 64-bit value.
TEST(CallAdmission, DecidesFromTheShapeAndTheSizesAlone) {
  const std::string_view malformed = desktop::kMalformedCall;
  const std::vector<Case> cases = {
      {"a decryption", "Decrypt", {file(0), file(1)}, {100, 8}, {}, {100, 8}},
      {"files in the other order", "Decrypt", {file(1), file(0)}, {100, 8}, {}, {8, 100}},
      {"a ciphertext at the ceiling",
       "Decrypt",
       {file(0), file(1)},
       {kCeiling, 1},
       {},
       {kCeiling, 1}},
      {"a longer ciphertext is read one byte past the ceiling",
       "Decrypt",
       {file(0), file(1)},
       {kCeiling * 5, 1},
       {},
       {kCeiling + 1, 1}},
      {"a password at its cap",
       "Decrypt",
       {file(0), file(1)},
       {1, kMaxPasswordBytes},
       {},
       {1, kMaxPasswordBytes}},
      {"a longer password", "Decrypt", {file(0), file(1)}, {1, kMaxPasswordBytes + 1}, malformed},
      {"one byte array", "Decrypt", {file(0)}, {1}, malformed},
      {"three byte arrays", "Decrypt", {file(0), file(1), file(2)}, {1, 1, 1}, malformed},
      {"a boolean for a byte array", "Decrypt", {file(0), flag(true)}, {1}, malformed},
      {"one file named twice", "Decrypt", {file(0), file(0)}, {1}, malformed},
      {"a file beyond the list", "Decrypt", {file(0), file(2)}, {1, 1}, malformed},
      {"a negative index", "Decrypt", {file(-1), file(0)}, {1, 1}, malformed},
      {"a file more than named", "Decrypt", {file(0), file(1)}, {1, 1, 1}, malformed},
      {"not a regular file", "Decrypt", {file(0), file(1)}, {1, std::nullopt}, malformed},
      {"a wipe", "WipeNow", {}, {}, {}},
      {"a wipe with a byte array", "WipeNow", {file(0)}, {1}, malformed},
      {"a wipe with a file but no argument", "WipeNow", {}, {1}, malformed},
      {"a wipe with a boolean", "WipeNow", {flag(false)}, {}, malformed},
      {"a theme", "SetDarkTheme", {flag(true)}, {}, {}},
      {"a theme as a byte array", "SetDarkTheme", {file(0)}, {1}, malformed},
      {"a theme without its boolean", "SetDarkTheme", {}, {}, malformed},
      {"a copy of a session", "CopyPlaintext", {file(0)}, {20}, {}, {20}},
      {"a copy with a longer number", "CopyPlaintext", {file(0)}, {21}, malformed},
      {"a copy with a boolean", "CopyPlaintext", {flag(true)}, {}, malformed},
      {"an unknown method, files unread", "Steal", {file(0)}, {1}, desktop::kUnknownMethod},
      {"a method's name in another case",
       "decrypt",
       {file(0), file(1)},
       {1, 1},
       desktop::kUnknownMethod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ArgPlan> plan;
    EXPECT_EQ(admitCall(c.method, c.args, c.sizes, plan), c.refusal);
    // After a refusal the plan is not looked at.
    if (!c.refusal.empty()) continue;
    // An ASSERT, because the loop uses the plan's indices on the arguments.
    ASSERT_EQ(plan.size(), c.args.size());
    std::vector<std::size_t> reads;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].isFile, c.args[i].isFile);
      if (!plan[i].isFile) {
        EXPECT_EQ(plan[i].flag, c.args[i].flag);
        continue;
      }
      EXPECT_EQ(plan[i].file, c.args[i].file);
      reads.push_back(plan[i].readBytes);
    }
    // Booleans add nothing to reads, so an admitted theme call expects an empty list.
    EXPECT_EQ(reads, c.reads);
  }
}

}  // namespace
