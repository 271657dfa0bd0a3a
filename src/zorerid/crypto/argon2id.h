// Argon2id (RFC 9106, version 0x13) with a 32-byte tag, the key derivation of
// every passphrase container.
#pragma once

#include <cstdint>
#include <span>

#include "zorerid/errors.h"

namespace zorerid::crypto {

struct Argon2Cost {
  uint32_t t = 0;     // passes
  uint32_t mKiB = 0;  // memory in KiB
  uint32_t p = 0;     // lanes
};

// The production path. Writes the tag into the caller's buffer; no secret
// key, no associated data.
Error Argon2id(std::span<const uint8_t> password, std::span<const uint8_t> salt,
               const Argon2Cost& cost, std::span<uint8_t, 32> out);

}  // namespace zorerid::crypto
