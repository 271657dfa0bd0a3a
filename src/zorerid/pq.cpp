/*
 * Recovers the file key by rebuilding the key pair from ikm, comparing its key ID with the
 * header's, then opening the HPKE box. The info string ties the box to the leading raw header
 * bytes, so altering those makes opening fail. Each failure returns the same ErrAuthFailed, which
 * does not tell the caller which step refused.
 */
#include "zorerid/pq.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "securemem/wipe.h"
#include "zorerid/crypto/hashes.h"
#include "zorerid/crypto/hpke.h"

namespace zorerid {

std::array<uint8_t, kKeyIDLen> KeyIDFromPublicKey(
    std::span<const uint8_t, crypto::xwing::kPublicKeySize> publicKey) {
  std::array<uint8_t, 32> digest;
  crypto::sha256({publicKey}, digest);
  std::array<uint8_t, kKeyIDLen> id;
  std::copy_n(digest.begin(), kKeyIDLen, id.begin());
  return id;
}

std::array<uint8_t, kHPKEInfoLen> buildHPKEInfo(
    std::span<const uint8_t, kHPKEInfoPrefixLen> headerPrefix) {
  static_assert(kHPKEInfoLabel.size() + 1 + kHPKEInfoPrefixLen == kHPKEInfoLen);
  std::array<uint8_t, kHPKEInfoLen> info{};  // byte 26, after the label, stays zero
  std::copy(kHPKEInfoLabel.begin(), kHPKEInfoLabel.end(), info.begin());
  std::copy(headerPrefix.begin(), headerPrefix.end(), info.begin() + kHPKEInfoLabel.size() + 1);
  return info;
}

Error unwrapPQFileKey(const header& h, std::span<const uint8_t> rawHeader,
                      std::span<const uint8_t, 32> ikm, std::span<uint8_t, 32> fileKey) {
  // Cleared up front, so the early returns leave zeros instead of the caller's old bytes.
  securemem::wipe(fileKey);
  if (h.mode != ModePQPassphrase || rawHeader.size() != kPQHeaderLen) {
    return Error::of(ErrAuthFailed);
  }

  // The key pair from the password's Argon2id output; its secrets are
  // zeroed when sk goes out of scope.
  crypto::xwing::PrivateKey sk;
  if (!crypto::xwing::DeriveKeyPair(ikm, sk)) return Error::of(ErrAuthFailed);

  // A wrong password stops here, before any HPKE work.
  const auto keyID = KeyIDFromPublicKey(sk.publicKey());
  if (CRYPTO_memcmp(keyID.data(), h.keyID.data(), kKeyIDLen) != 0) {
    return Error::of(ErrAuthFailed);
  }

  const auto info = buildHPKEInfo(rawHeader.first<kHPKEInfoPrefixLen>());
  const std::span<const uint8_t, kHPKEBoxLen> box(h.hpkeBox);
  // The 1168-byte box splits into a 1120-byte encapsulation and 48 bytes of ciphertext.
  if (!crypto::hpke::Open(sk, info, box.first<crypto::xwing::kEncapsulationSize>(),
                          box.subspan<crypto::xwing::kEncapsulationSize>(), {}, fileKey)) {
    // Discards whatever the failed open may have left there.
    securemem::wipe(fileKey);
    return Error::of(ErrAuthFailed);
  }
  return {};
}

}  // namespace zorerid
