// ML-KEM-768 encapsulation, for tests only (see testing_only.h).
#include <cstring>
#include <memory>

#include "support/crypto/testing_only.h"
#include "zorerid/crypto/hashes.h"
#include "zorerid/crypto/mlkem768.h"
#include "zorerid/crypto/mlkem768_internal.h"
#include "zorerid/crypto/wiped.h"

namespace zorerid::crypto::mlkem768 {

// ML-KEM.Encaps (FIPS 203, Algorithm 20) input check, then
// ML-KEM.Encaps_internal (Algorithm 17).
bool TestingOnlyEncaps(std::span<const uint8_t, kEncapsulationKeySize> ek,
                       std::span<const uint8_t, kSeedSize> m, std::span<uint8_t, kSharedKeySize> K,
                       std::span<uint8_t, kCiphertextSize> c) {
  if (!internal::ModulusCheck(ek)) return false;
  auto expanded = std::make_unique<internal::EncryptionKey>();
  internal::ExpandEncryptionKey(ek, *expanded);
  std::array<uint8_t, 32> h;
  sha3_256({ek}, h);
  Wiped<std::array<uint8_t, 64>> Kr{};  // (K, r) = G(m || H(ek))
  sha3_512({m, h}, Kr);
  internal::KPKE_Encrypt(*expanded, m, std::span<const uint8_t, 32>(Kr.data() + 32, 32), c);
  std::memcpy(K.data(), Kr.data(), kSharedKeySize);
  return true;
}

}  // namespace zorerid::crypto::mlkem768
