/*
 * Turns raw 32-byte keys into OpenSSL key objects and runs them through the EVP calls for
 * public-key export and key agreement. Both entry points build the private key through the same
 * helper, and owning pointers release keys and context on every return path. A false result leaves
 * the output unusable.
 */
#include "zorerid/crypto/x25519.h"

#include <openssl/evp.h>

#include <memory>

#include "zorerid/declassify.h"

namespace zorerid::crypto {
namespace {

// EVP_PKEY_free cleanses the private key it held.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Pkey privateKey(std::span<const uint8_t, kX25519Size> sk) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, sk.data(), sk.size()));
}

}  // namespace

bool x25519PublicKey(std::span<const uint8_t, kX25519Size> sk, std::span<uint8_t, kX25519Size> pk) {
  Pkey key = privateKey(sk);
  // Goes in as the buffer's capacity and comes back as the bytes written, so the length is checked
  // along with the return code.
  std::size_t len = pk.size();
  return key && EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &len) == 1 && len == pk.size();
}

bool x25519(std::span<const uint8_t, kX25519Size> sk, std::span<const uint8_t, kX25519Size> peer,
            std::span<uint8_t, kX25519Size> out) {
  Pkey priv = privateKey(sk);
  Pkey pub(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  if (!priv || !pub) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  std::size_t len = out.size();
  // The final 0 skips OpenSSL's separate check of the peer key; the derivation itself refuses a
  // small-order share.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), pub.get(), 0) != 1)
    return false;
  // Fails on the all-zero shared secret, which only a small-order share gives.
  int derived = EVP_PKEY_derive(ctx.get(), out.data(), &len);
  KAVRIN_DECLASSIFY(derived, "a small-order share is refused whatever the key");
  return derived == 1 && len == out.size();
}

}  // namespace zorerid::crypto
