// libargon2 as the tests' Argon2id oracle (see testing_only.h).
#include <argon2.h>

#include "securemem/wipe.h"
#include "support/crypto/testing_only.h"

namespace zorerid::crypto {

Error Argon2idLibargon2(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                        const Argon2Cost& cost, std::span<uint8_t, 32> out) {
  // libargon2 takes the time cost first, then memory in KiB, then parallelism; all three are
  // integers of one type, so a swap would still compile.
  const int rc = argon2id_hash_raw(cost.t, cost.mKiB, cost.p, password.data(), password.size(),
                                   salt.data(), salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) {
    // A failed call leaves zeroes in out, not a partial hash.
    securemem::wipe(out);
    return Error::plain(std::string("argon2id: ") + argon2_error_message(rc));
  }
  return {};
}

}  // namespace zorerid::crypto
