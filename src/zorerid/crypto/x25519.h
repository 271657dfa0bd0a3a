// X25519 (RFC 7748) over OpenSSL: the public key of a private scalar, and the
// shared secret with a peer's public key.
#pragma once

#include <cstdint>
#include <span>

namespace zorerid::crypto {

inline constexpr std::size_t kX25519Size = 32;

// False only when OpenSSL cannot run.
bool x25519PublicKey(std::span<const uint8_t, kX25519Size> sk, std::span<uint8_t, kX25519Size> pk);

// False when the peer's key is a point of small order (the result would be
// all zero, which OpenSSL refuses to return) or when OpenSSL cannot run.
bool x25519(std::span<const uint8_t, kX25519Size> sk, std::span<const uint8_t, kX25519Size> peer,
            std::span<uint8_t, kX25519Size> out);

}  // namespace zorerid::crypto
