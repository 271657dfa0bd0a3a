// The vault end to end over any ciphertext, with the fixed password and tiny
// Argon2id ceilings: a decryption stores a display form (text as it is, or the
// headed Base64 preview) under a new session, or fails with a sentence to show.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "decapp/explain.h"
#include "decapp/vault.h"
#include "fuzz_support.h"
#include "support/testing_vault.h"
#include "zorerid/text.h"

namespace {

using fuzzsupport::require;

bool isCleanText(std::span<const uint8_t> s) {
  while (!s.empty()) {
    const zorerid::Rune r = zorerid::decodeRune(s);
    if (!r.valid || r.cp == 0) return false;
    s = s.subspan(r.len);
  }
  return true;
}

// One vault for the whole run, as a front end has. Its cool-down clock leaps
// an hour per reading, so repeated wrong passwords never lock the run out.
decapp::Vault& vault() {
  static auto* v = [] {
    auto clock = std::make_shared<decapp::Vault::Clock::time_point>();
    testsupport::VaultSeams hooks;
    hooks.now = [clock] { return *clock += std::chrono::hours(1); };
    return new testsupport::TestingVault(std::chrono::hours(1), fuzzsupport::tinyLimits(), std::move(hooks));
  }();
  return *v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static uint64_t lastSession = 0;
  decapp::Vault& v = vault();
  auto out =
      v.Decrypt(std::span<const uint8_t>(data, size), fuzzsupport::bytesOf(fuzzsupport::kPassword));
  if (!out) {
    require(!v.HasActiveSecret(), "a failed decryption left a result stored");
    require(!decapp::ExplainError(out.error()).empty(), "a failure with no sentence");
    return 0;
  }
  require(out->session == lastSession + 1, "session numbers not consecutive");
  lastSession = out->session;
  require(v.HasActiveSecret(), "a result not stored");
  constexpr std::string_view kPreviewHead = "[二进制原数据 ";
  const std::string_view display(reinterpret_cast<const char*>(out->display.data()),
                                 out->display.size());
  if (out->isBinary) {
    require(display.starts_with(kPreviewHead), "binary result without the preview heading");
  } else {
    require(isCleanText(out->display.span()), "a text result that is not clean UTF-8");
  }
  v.WipeAll();
  require(!v.HasActiveSecret(), "WipeAll left the result stored");
  return 0;
}
