/*
 * Forwards to Argon2idHash with an empty secret key, empty associated data and default tuning,
 * returning its Error unchanged.
 */
#include "zorerid/crypto/argon2id.h"

#include "zorerid/crypto/argon2id_core.h"

namespace zorerid::crypto {

Error Argon2id(std::span<const uint8_t> password, std::span<const uint8_t> salt,
               const Argon2Cost& cost, std::span<uint8_t, 32> out) {
  return Argon2idHash(Argon2Inputs{password, salt, {}, {}}, cost, out);
}

}  // namespace zorerid::crypto
