// What only the tests use of the engine's cryptography: the sending side of
// the key exchange, which the program never needs (ML-KEM-768 and
// MLKEM768-X25519 encapsulation and the HPKE seal, each with the caller's
// randomness), and libargon2 as Argon2id's oracle. They live in the test
// library zorerid_testing; the shipped targets do not link it, and a test
// checks that the program holds none of them.
#pragma once

#include <cstdint>
#include <span>

#include "zorerid/crypto/argon2id.h"
#include "zorerid/crypto/hpke.h"
#include "zorerid/crypto/mlkem768.h"
#include "zorerid/crypto/xwing.h"

namespace zorerid::crypto::mlkem768 {

// ML-KEM.Encaps_internal (FIPS 203, Algorithm 17) with the caller's message m,
// after the modulus check of section 7.2 (false when ek fails it).
bool TestingOnlyEncaps(std::span<const uint8_t, kEncapsulationKeySize> ek,
                       std::span<const uint8_t, kSeedSize> m, std::span<uint8_t, kSharedKeySize> K,
                       std::span<uint8_t, kCiphertextSize> c);

}  // namespace zorerid::crypto::mlkem768

namespace zorerid::crypto::xwing {

// Encapsulation with the caller's randomness eseed = m || ek_X. False when
// the public key fails ML-KEM's modulus check.
bool TestingOnlyEncap(std::span<const uint8_t, kPublicKeySize> pk,
                      std::span<const uint8_t, kEncapSeedSize> eseed,
                      std::span<uint8_t, kSharedSecretSize> ss,
                      std::span<uint8_t, kEncapsulationSize> enc);

}  // namespace zorerid::crypto::xwing

namespace zorerid::crypto::hpke {

// Single-shot seal in base mode with AES-256-GCM and the caller's
// encapsulation randomness. ct must hold pt.size() + 16 bytes.
bool TestingOnlySeal(std::span<const uint8_t, xwing::kPublicKeySize> pkR,
                     std::span<const uint8_t, xwing::kEncapSeedSize> eseed,
                     std::span<const uint8_t> info, std::span<const uint8_t> aad,
                     std::span<const uint8_t> pt, std::span<uint8_t, xwing::kEncapsulationSize> enc,
                     std::span<uint8_t> ct);

}  // namespace zorerid::crypto::hpke

#if KAVRIN_HAVE_LIBARGON2
namespace zorerid::crypto {

// Debian's libargon2 (reference build), the oracle of our Argon2id.
Error Argon2idLibargon2(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                        const Argon2Cost& cost, std::span<uint8_t, 32> out);

}  // namespace zorerid::crypto
#endif
