// The hybrid KEM MLKEM768-X25519 (HPKE KEM 0x647A, the X-Wing combination of
// ML-KEM-768 and X25519): the deterministic key pair of HPKE's DeriveKeyPair,
// the public key serialisation and decapsulation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zorerid/crypto/mlkem768.h"
#include "zorerid/crypto/wiped.h"

namespace zorerid::crypto::xwing {

inline constexpr uint16_t kKemId = 0x647A;
inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 1216;      // ek_M (1184) || pk_X (32)
inline constexpr std::size_t kEncapsulationSize = 1120;  // ct_M (1088) || ct_X (32)
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kEncapSeedSize = 64;  // m (32) || ek_X (32)

// A private key expanded from its 32-byte seed, with its public key. Neither
// copied nor moved; everything secret in it is zeroed when it is destroyed.
class PrivateKey {
 public:
  PrivateKey() = default;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

  std::span<const uint8_t, kSeedSize> seed() const { return seed_; }
  std::span<const uint8_t, kPublicKeySize> publicKey() const { return pk_; }

 private:
  friend bool PrivateKeyFromSeed(std::span<const uint8_t, kSeedSize>, PrivateKey&);
  friend bool Decap(const PrivateKey&, std::span<const uint8_t, kEncapsulationSize>,
                    std::span<uint8_t, kSharedSecretSize>);

  Wiped<std::array<uint8_t, kSeedSize>> seed_{};
  mlkem768::DecapsulationKey skM_;
  Wiped<std::array<uint8_t, 32>> skX_{};
  std::array<uint8_t, kPublicKeySize> pk_{};
};

// Expands the seed: SHAKE256(seed, 96) gives d || z for ML-KEM-768's
// KeyGen_internal and then the X25519 private key. False only when OpenSSL
// cannot run.
bool PrivateKeyFromSeed(std::span<const uint8_t, kSeedSize> seed, PrivateKey& sk);

// HPKE DeriveKeyPair for this KEM: the seed is SHAKE256 of ikm || "HPKE-v1" ||
// "KEM" || 0x647A || len("DeriveKeyPair") || "DeriveKeyPair" || 32 (lengths as
// two big-endian bytes, empty context), 32 bytes out; then PrivateKeyFromSeed.
bool DeriveKeyPair(std::span<const uint8_t> ikm, PrivateKey& sk);

// ss = SHA3-256(ss_M || ss_X || ct_X || pk_X || "\./" "/^\"). False when the
// X25519 share is a point of small order.
bool Decap(const PrivateKey& sk, std::span<const uint8_t, kEncapsulationSize> enc,
           std::span<uint8_t, kSharedSecretSize> ss);

// The combiner, shared by Decap and the tests' encapsulation.
void combine(std::span<const uint8_t, 32> ssM, std::span<const uint8_t, 32> ssX,
             std::span<const uint8_t, 32> ctX, std::span<const uint8_t, 32> pkX,
             std::span<uint8_t, kSharedSecretSize> ss);

}  // namespace zorerid::crypto::xwing
