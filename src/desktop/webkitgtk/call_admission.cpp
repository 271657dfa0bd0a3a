/*
 * Matches a page call against a fixed table of methods and turns it into a reading plan, using
 * only the file sizes it is given. The method picks the row, the counts are compared, then each
 * argument is held to the rule at its own position. The first mismatch returns a refusal, and plan
 * may by then hold earlier arguments, so it counts only when the returned text is empty.
 */
#include "desktop/webkitgtk/call_admission.h"

#include <algorithm>
#include <array>

#include "decapp/cli.h"
#include "desktop/page_host.h"

namespace desktop::webkitgtk {
namespace {

// What one argument of a method may be. A byte array over its cap is refused,
// except where the method reads only its first cap + 1 bytes, so that the
// vault still gives its own "too large" for it.
struct ArgRule {
  bool bytes = false;
  std::size_t maxBytes = 0;
  bool readOnePast = false;
};

struct MethodRule {
  std::string_view name;
  std::span<const ArgRule> args;
};

constexpr std::array<ArgRule, 2> kDecryptArgs{{
    {true, static_cast<std::size_t>(decapp::kCiphertextFileCeiling), true},
    {true, kMaxPasswordBytes, false},
}};
constexpr std::array<ArgRule, 1> kThemeArgs{{{false, 0, false}}};
// The session number comes as digits in a byte array: 20 bytes pass, 21 are refused.
constexpr std::array<ArgRule, 1> kSessionArgs{{{true, kMaxSessionDigits, false}}};
constexpr std::array<MethodRule, 4> kMethodRules{{
    {"Decrypt", kDecryptArgs},
    {"WipeNow", {}},
    {"SetDarkTheme", kThemeArgs},
    {"CopyPlaintext", kSessionArgs},
}};

}  // namespace

std::string_view admitCall(std::string_view method, std::span<const WireArg> args,
                           std::span<const std::optional<std::uint64_t>> fileSizes,
                           std::vector<ArgPlan>& plan) {
  plan.clear();
  const auto* rule = std::find_if(kMethodRules.begin(), kMethodRules.end(),
                                  [&](const MethodRule& r) { return r.name == method; });
  if (rule == kMethodRules.end()) return kUnknownMethod;
  if (args.size() != rule->args.size()) return kMalformedCall;
  const auto files =
      std::count_if(args.begin(), args.end(), [](const WireArg& a) { return a.isFile; });
  // With each file named once, equal counts leave no file of the message unused.
  if (static_cast<std::size_t>(files) != fileSizes.size()) return kMalformedCall;

  std::vector<bool> named(fileSizes.size(), false);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const WireArg& arg = args[i];
    const ArgRule& want = rule->args[i];
    if (arg.isFile != want.bytes) return kMalformedCall;
    if (!arg.isFile) {
      plan.push_back({false, arg.flag, -1, 0});
      continue;
    }
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (arg.file < 0 || static_cast<std::size_t>(arg.file) >= fileSizes.size() ||
        named[static_cast<std::size_t>(arg.file)])
      return kMalformedCall;
    named[static_cast<std::size_t>(arg.file)] = true;
    const auto size = fileSizes[static_cast<std::size_t>(arg.file)];
    if (!size) return kMalformedCall;
    std::uint64_t read = *size;
    if (read > want.maxBytes) {
      if (!want.readOnePast) return kMalformedCall;
      // A 65537-byte password was refused above; an oversized ciphertext is planned as cap + 1
      // bytes.
      read = want.maxBytes + 1;
    }
    plan.push_back({true, false, arg.file, static_cast<std::size_t>(read)});
  }
  return {};
}

}  // namespace desktop::webkitgtk
