// The HPKE seal, for tests only (see testing_only.h).
#include "support/crypto/testing_only.h"
#include "zorerid/crypto/aes_gcm.h"
#include "zorerid/crypto/hpke.h"
#include "zorerid/crypto/wiped.h"

namespace zorerid::crypto::hpke {

bool TestingOnlySeal(std::span<const uint8_t, xwing::kPublicKeySize> pkR,
                     std::span<const uint8_t, xwing::kEncapSeedSize> eseed,
                     std::span<const uint8_t> info, std::span<const uint8_t> aad,
                     std::span<const uint8_t> pt, std::span<uint8_t, xwing::kEncapsulationSize> enc,
                     std::span<uint8_t> ct) {
  // ct must have room for the tag and nothing more: 100 bytes of pt need a ct of 116. A mismatch
  // returns before enc is touched.
  if (ct.size() != pt.size() + kTagSize) return false;
  Wiped<std::array<uint8_t, xwing::kSharedSecretSize>> sharedSecret{};
  if (!xwing::TestingOnlyEncap(pkR, eseed, sharedSecret, enc)) return false;
  Wiped<Context> ctx{};
  if (!keySchedule(kAeadAes256Gcm, sharedSecret, info, ctx)) return false;
  Result<AesGcm> aead = AesGcm::New(ctx.key);
  // baseNonce is used unchanged because HPKE XORs it with the message number, which is 0 for the
  // one message sealed here.
  return aead && aead->seal(ctx.baseNonce, aad, pt, ct);
}

}  // namespace zorerid::crypto::hpke
