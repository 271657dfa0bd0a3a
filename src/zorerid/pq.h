// Mode 3 key unwrapping: the Argon2id output seeds an MLKEM768-X25519 key
// pair whose private key opens the HPKE box in the header (RFC 9180); the
// box holds the payload's file key.
#pragma once

#include <cstdint>
#include <span>

#include "zorerid/errors.h"
#include "zorerid/format.h"

namespace zorerid {

// Fills fileKey on success. Every failure (key derivation, key identifier
// mismatch, HPKE open) is the bare ErrAuthFailed.
Error unwrapPQFileKey(const header& h, std::span<const uint8_t> rawHeader,
                      std::span<const uint8_t, 32> ikm, std::span<uint8_t, 32> fileKey);

}  // namespace zorerid
