// ML-KEM-768 (FIPS 203): key generation from the seed (d, z), decapsulation
// with implicit rejection. Encapsulation is test code (tests/support/crypto/).
//
// Every step that touches a secret runs in constant time (no branch and no
// memory index depends on a secret), and every secret intermediate is zeroed
// before the function returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zorerid::crypto::mlkem768 {

inline constexpr std::size_t kSeedSize = 32;  // each of d, z and m
inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedKeySize = 32;

namespace internal {
struct DecapsulationKeyState;
}

// A decapsulation key in expanded form (ŝ, the encryption key with Â, H(ek),
// z). It lives in secret pages (locked, left out of core dumps), is neither
// copied nor moved, and its whole state is zeroed when it is destroyed.
class DecapsulationKey {
 public:
  DecapsulationKey();
  ~DecapsulationKey();
  DecapsulationKey(const DecapsulationKey&) = delete;
  DecapsulationKey& operator=(const DecapsulationKey&) = delete;

  std::span<const uint8_t, kEncapsulationKeySize> encapsulationKey() const;
  // The FIPS 203 encoding dk = dkPKE || ek || H(ek) || z.
  void bytes(std::span<uint8_t, kDecapsulationKeySize> dk) const;

  internal::DecapsulationKeyState& state() { return *st_; }
  const internal::DecapsulationKeyState& state() const { return *st_; }

 private:
  struct Release {
    void operator()(internal::DecapsulationKeyState* st) const;  // wipes, unmaps
  };
  std::unique_ptr<internal::DecapsulationKeyState, Release> st_;
};

// ML-KEM.KeyGen_internal (FIPS 203, Algorithm 16).
void KeyGen_internal(std::span<const uint8_t, kSeedSize> d, std::span<const uint8_t, kSeedSize> z,
                     DecapsulationKey& dk);

// Reads an encoded decapsulation key after the hash check of FIPS 203,
// section 7.3; false when H(ek) inside it does not match.
bool ParseDecapsulationKey(std::span<const uint8_t, kDecapsulationKeySize> bytes,
                           DecapsulationKey& dk);

// ML-KEM.Decaps_internal (FIPS 203, Algorithm 18). Never fails: a ciphertext
// that does not re-encrypt to itself yields the implicit-rejection key J(z||c).
void Decaps(const DecapsulationKey& dk, std::span<const uint8_t, kCiphertextSize> c,
            std::span<uint8_t, kSharedKeySize> K);

}  // namespace zorerid::crypto::mlkem768
