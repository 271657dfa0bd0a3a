// MLKEM768-X25519 (HPKE KEM 0x647A) as defined for HPKE in the IETF
// Internet-Draft on post-quantum and hybrid HPKE KEMs, which takes the X-Wing
// KEM (draft-connolly-cfrg-xwing-kem) as its MLKEM768-X25519.
#include "zorerid/crypto/xwing.h"

#include <cstring>

#include "zorerid/crypto/hashes.h"
#include "zorerid/crypto/x25519.h"
#include "zorerid/declassify.h"

namespace zorerid::crypto::xwing {
namespace {

// "\./" followed by "/^\"
constexpr uint8_t kLabel[6] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};

constexpr std::size_t kPkMSize = mlkem768::kEncapsulationKeySize;

}  // namespace

// Hashes 32 + 32 + 32 + 32 + 6 = 134 bytes in one fixed order. Each piece has a fixed length, so
// no length prefixes are needed to keep them apart.
void combine(std::span<const uint8_t, 32> ssM, std::span<const uint8_t, 32> ssX,
             std::span<const uint8_t, 32> ctX, std::span<const uint8_t, 32> pkX,
             std::span<uint8_t, kSharedSecretSize> ss) {
  sha3_256({ssM, ssX, ctX, pkX, kLabel}, ss);
}

// expandDecapsulationKey
bool PrivateKeyFromSeed(std::span<const uint8_t, kSeedSize> seed, PrivateKey& sk) {
  // Bytes 0 to 63 feed ML-KEM key generation as two halves, and bytes 64 to 95 become the X25519
  // scalar.
  Wiped<std::array<uint8_t, 96>> expanded{};
  shake256({seed}, expanded);
  std::memcpy(sk.seed_.data(), seed.data(), kSeedSize);
  mlkem768::KeyGen_internal(std::span<const uint8_t, 32>(expanded.data(), 32),
                            std::span<const uint8_t, 32>(expanded.data() + 32, 32), sk.skM_);
  std::memcpy(sk.skX_.data(), expanded.data() + 64, 32);
  // Fills bytes 0 to 1183 of pk_; the X25519 key takes 1184 to 1215. If that second step fails, sk
  // is already partly overwritten and must not be used.
  std::memcpy(sk.pk_.data(), sk.skM_.encapsulationKey().data(), kPkMSize);
  const bool ok = x25519PublicKey(sk.skX_, std::span<uint8_t, 32>(sk.pk_.data() + kPkMSize, 32));
  KAVRIN_DECLASSIFY(sk.pk_, "the public key is public");
  return ok;
}

// DeriveKeyPair with the one-stage labelled derivation (SHAKE256, 0x0011).
bool DeriveKeyPair(std::span<const uint8_t> ikm, PrivateKey& sk) {
  static constexpr uint8_t kVersion[] = {'H', 'P', 'K', 'E', '-', 'v', '1'};
  // The KEM number goes in high byte first: 0x647A becomes 0x64, 0x7a.
  static constexpr uint8_t kSuiteId[] = {'K', 'E', 'M', kKemId >> 8, kKemId & 0xff};
  static constexpr uint8_t kLabelDerive[] = {0,   13,  'D', 'e', 'r', 'i', 'v', 'e',
                                             'K', 'e', 'y', 'P', 'a', 'i', 'r'};
  static constexpr uint8_t kLength[] = {0, kSeedSize};
  Wiped<std::array<uint8_t, kSeedSize>> seed{};
  shake256({ikm, kVersion, kSuiteId, kLabelDerive, kLength}, seed);
  return PrivateKeyFromSeed(seed, sk);
}

// Decapsulates the two halves of enc separately, then mixes both secrets. Only the X25519 half
// reports failure here, and ss is then left unwritten.
bool Decap(const PrivateKey& sk, std::span<const uint8_t, kEncapsulationSize> enc,
           std::span<uint8_t, kSharedSecretSize> ss) {
  const auto ctM = enc.first<mlkem768::kCiphertextSize>();
  const auto ctX = enc.last<32>();
  Wiped<std::array<uint8_t, 32>> ssM{}, ssX{};
  mlkem768::Decaps(sk.skM_, ctM, ssM);
  if (!x25519(sk.skX_, ctX, ssX)) return false;
  // pk_X is read from the key's own stored public key, whose last 32 of 1216 bytes hold it.
  combine(ssM, ssX, ctX, std::span<const uint8_t, kPublicKeySize>(sk.pk_).last<32>(), ss);
  return true;
}

}  // namespace zorerid::crypto::xwing
