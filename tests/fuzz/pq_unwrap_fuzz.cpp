// The mode 3 unwrap after Argon2id, over any header: the fixed password's
// Argon2id output (tiny costs only) seeds the key pair that opens the box.
// Every failure is the bare ErrAuthFailed with the file key zeroed.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "zorerid/crypto/argon2id.h"
#include "zorerid/format.h"
#include "zorerid/limits.h"
#include "zorerid/pq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using fuzzsupport::require;
  zorerid::MemorySource src(std::span<const uint8_t>(data, size));
  auto parsed = zorerid::parseHeader(src);
  if (!parsed || parsed->fields.mode != zorerid::ModePQPassphrase) return 0;
  const zorerid::header& h = parsed->fields;
  if (!zorerid::check(fuzzsupport::tinyLimits(), h).ok()) return 0;

  std::array<uint8_t, 32> ikm{};
  const zorerid::crypto::Argon2Cost cost{
      .t = h.params.Time, .mKiB = h.params.MemoryKiB, .p = h.params.Threads};
  require(zorerid::crypto::Argon2id(fuzzsupport::bytesOf(fuzzsupport::kPassword), h.salt, cost, ikm)
              .ok(),
          "Argon2id refused a valid header's costs");

  std::array<uint8_t, 32> fileKey;
  fileKey.fill(0xA5);
  const zorerid::Error e = zorerid::unwrapPQFileKey(h, parsed->raw, ikm, fileKey);
  if (!e.ok()) {
    require(e.is(zorerid::ErrAuthFailed) && e.message() == zorerid::ErrAuthFailed.text,
            "unwrap failure other than the bare ErrAuthFailed");
    require(std::all_of(fileKey.begin(), fileKey.end(), [](uint8_t b) { return b == 0; }),
            "file key not zeroed after a failure");
  }
  return 0;
}
