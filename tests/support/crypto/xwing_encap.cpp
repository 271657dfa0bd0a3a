// MLKEM768-X25519 encapsulation, for tests only (see testing_only.h).
#include "support/crypto/testing_only.h"
#include "zorerid/crypto/x25519.h"
#include "zorerid/crypto/xwing.h"

namespace zorerid::crypto::xwing {

bool TestingOnlyEncap(std::span<const uint8_t, kPublicKeySize> pk,
                      std::span<const uint8_t, kEncapSeedSize> eseed,
                      std::span<uint8_t, kSharedSecretSize> ss,
                      std::span<uint8_t, kEncapsulationSize> enc) {
  // These fixed-size views alias the caller's buffers, so writing ctM and ctX fills enc in place,
  // the ML-KEM part first and the X25519 part in the last 32 bytes.
  const auto pkM = pk.first<mlkem768::kEncapsulationKeySize>();
  const auto pkX = pk.last<32>();
  const auto m = eseed.first<32>();
  const auto ekX = eseed.last<32>();
  const auto ctM = enc.first<mlkem768::kCiphertextSize>();
  const auto ctX = enc.last<32>();
  Wiped<std::array<uint8_t, 32>> ssM{}, ssX{};
  if (!mlkem768::TestingOnlyEncaps(pkM, m, ssM, ctM)) return false;
  // ekX is the X25519 private key in both calls: its public key goes out as ctX, then it meets pkX
  // to give ssX. combine reads ctX, so it must be filled by then.
  if (!x25519PublicKey(ekX, ctX) || !x25519(ekX, pkX, ssX)) return false;
  combine(ssM, ssX, ctX, pkX, ss);
  return true;
}

}  // namespace zorerid::crypto::xwing
