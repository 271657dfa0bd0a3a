// HPKE (RFC 9180) in base mode with KEM 0x647A (MLKEM768-X25519) and KDF
// 0x0001 (HKDF-SHA256): the labelled key derivation, the key schedule, and the
// single-shot open with AEAD 0x0002 (AES-256-GCM). Sealing is test code
// (tests/support/crypto/).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zorerid/crypto/hashes.h"
#include "zorerid/crypto/xwing.h"

namespace zorerid::crypto::hpke {

inline constexpr uint16_t kKdfHkdfSha256 = 0x0001;
inline constexpr uint16_t kAeadAes256Gcm = 0x0002;
inline constexpr uint16_t kAeadChaCha20Poly1305 = 0x0003;
inline constexpr std::size_t kKeySize = 32;    // Nk of both AEADs above
inline constexpr std::size_t kNonceSize = 12;  // Nn
inline constexpr std::size_t kTagSize = 16;    // Nt
inline constexpr std::size_t kHashSize = 32;   // Nh

// "HPKE" || KEM id || KDF id || AEAD id, each id as two big-endian bytes.
using SuiteId = std::array<uint8_t, 10>;
SuiteId suiteId(uint16_t aeadId);

// LabeledExtract and LabeledExpand (RFC 9180, section 4) over HKDF-SHA256.
void labeledExtract(const SuiteId& suite, std::span<const uint8_t> salt, std::string_view label,
                    std::span<const uint8_t> ikm, std::span<uint8_t, kHashSize> prk);
void labeledExpand(const SuiteId& suite, std::span<const uint8_t, kHashSize> prk,
                   std::string_view label, std::span<const uint8_t> info, std::span<uint8_t> out);

// The context's secrets; the caller wipes them (hold it in a Wiped<>).
struct Context {
  std::array<uint8_t, kKeySize> key;
  std::array<uint8_t, kNonceSize> baseNonce;
  std::array<uint8_t, kHashSize> exporterSecret;
};

// KeySchedule (RFC 9180, section 5.1) in base mode (no PSK) for an AEAD with a
// 32-byte key and a 12-byte nonce; the AEAD id is a parameter because it is
// part of suite_id. False for any other AEAD id.
bool keySchedule(uint16_t aeadId, std::span<const uint8_t, xwing::kSharedSecretSize> sharedSecret,
                 std::span<const uint8_t> info, Context& out);

// Single-shot open in base mode with AES-256-GCM: decapsulates enc with skR,
// runs the key schedule with info and opens ct (ciphertext || 16-byte tag) as
// the context's first message (sequence number 0) with aad. pt must hold
// ct.size() - 16 bytes; on failure it is left zeroed. Every failure is the
// same false.
bool Open(const xwing::PrivateKey& skR, std::span<const uint8_t> info,
          std::span<const uint8_t, xwing::kEncapsulationSize> enc, std::span<const uint8_t> ct,
          std::span<const uint8_t> aad, std::span<uint8_t> pt);

}  // namespace zorerid::crypto::hpke
