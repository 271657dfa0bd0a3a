// Mode 3 key unwrapping: the Argon2id output seeds an MLKEM768-X25519 key
// pair whose private key opens the HPKE box in the header (RFC 9180); the
// box holds the payload's file key.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "zorerid/crypto/xwing.h"
#include "zorerid/errors.h"
#include "zorerid/format.h"

namespace zorerid {

inline constexpr std::size_t kKeyIDLen = 8;
inline constexpr std::size_t kHPKEInfoPrefixLen = 52;  // header bytes 0-51: all but the box
inline constexpr std::size_t kHPKEInfoLen = 79;
// The information string's label; the 27-byte constant ends with a zero byte.
inline constexpr std::string_view kHPKEInfoLabel = "PQC1-MLKEM768X25519-SHA256";

// The first 8 bytes of SHA-256 of the KEM public key's 1216-byte serialisation.
std::array<uint8_t, kKeyIDLen> KeyIDFromPublicKey(
    std::span<const uint8_t, crypto::xwing::kPublicKeySize> publicKey);

// The label, a zero byte, then header bytes 0-51 exactly as read.
std::array<uint8_t, kHPKEInfoLen> buildHPKEInfo(
    std::span<const uint8_t, kHPKEInfoPrefixLen> headerPrefix);

// Fills fileKey on success. Every failure (key derivation, key identifier
// mismatch, HPKE open) is the bare ErrAuthFailed, and fileKey is then zero.
Error unwrapPQFileKey(const header& h, std::span<const uint8_t> rawHeader,
                      std::span<const uint8_t, 32> ikm, std::span<uint8_t, 32> fileKey);

}  // namespace zorerid
