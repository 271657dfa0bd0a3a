/*
 * Wraps one OpenSSL cipher context that holds an expanded AES-256 key, so that many messages can
 * be processed without repeating the key setup. New prepares the context, and each open or seal
 * then supplies just a fresh nonce, the associated data and the message. Both calls change the
 * same context, so one object must not be used by two threads at once. A moved-from object holds a
 * null context and can only be destroyed or assigned to.
 */
#include "zorerid/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <utility>

#include "securemem/wipe.h"

namespace zorerid::crypto {

AesGcm::AesGcm(AesGcm&& o) noexcept : ctx_(std::exchange(o.ctx_, nullptr)) {}

AesGcm& AesGcm::operator=(AesGcm&& o) noexcept {
  // On self-assignment the free below would leave ctx_ pointing at released memory.
  if (this != &o) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = std::exchange(o.ctx_, nullptr);
  }
  return *this;
}

AesGcm::~AesGcm() { EVP_CIPHER_CTX_free(ctx_); }  // frees and cleanses the key schedule

Result<AesGcm> AesGcm::New(std::span<const uint8_t, 32> key) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return errs::fail(Error::plain("aes-gcm: cannot allocate cipher context"));
  // Ownership passes to g before the setup, so the failure return below frees the context too.
  AesGcm g(ctx);
  // The cipher comes first, then the nonce length, then the key; the nonce stays unset until open
  // or seal.
  if (EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kGcmNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr) != 1) {
    return errs::fail(Error::plain("aes-gcm: cannot set up AES-256-GCM"));
  }
  return g;
}

bool AesGcm::open(std::span<const uint8_t, kGcmNonceLen> nonce, std::span<const uint8_t> aad,
                  std::span<const uint8_t> in, std::span<uint8_t> out) {
  // The length test comes first so that the subtraction cannot wrap. EVP takes lengths as int,
  // hence INT_MAX.
  if (in.size() < kGcmTagLen || in.size() - kGcmTagLen > INT_MAX || aad.size() > INT_MAX) {
    return false;
  }
  const std::size_t n = in.size() - kGcmTagLen;
  if (out.size() < n) return false;
  int len = 0;
  uint8_t tag[kGcmTagLen];
  std::copy(in.end() - kGcmTagLen, in.end(), tag);
  // Null cipher and key arguments keep what New installed. Associated data must go in before the
  // ciphertext, with a null output pointer.
  bool ok = EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, kGcmTagLen, tag) == 1 &&
            (aad.empty() ||
             EVP_DecryptUpdate(ctx_, nullptr, &len, aad.data(), static_cast<int>(aad.size())) ==
                 1) &&
            (n == 0 || EVP_DecryptUpdate(ctx_, out.data(), &len, in.data(),
                                         static_cast<int>(n)) == 1);
  int fin = 0;
  // The tag is compared only here, after the plaintext has reached out, which is why a failure has
  // to wipe it.
  ok = ok && EVP_DecryptFinal_ex(ctx_, out.data() + n, &fin) == 1;
  if (!ok) securemem::wipe(out.first(n));
  return ok;
}

// The tag exists only after the final step: 100 plaintext bytes give ciphertext in bytes 0 to 99
// and the tag in 100 to 115.
bool AesGcm::seal(std::span<const uint8_t, kGcmNonceLen> nonce, std::span<const uint8_t> aad,
                  std::span<const uint8_t> plain, std::span<uint8_t> out) {
  if (out.size() < plain.size() + kGcmTagLen || plain.size() > INT_MAX || aad.size() > INT_MAX) {
    return false;
  }
  int len = 0;
  int fin = 0;
  // The context was set up for decryption; switch direction for this call.
  return EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
         (aad.empty() ||
          EVP_EncryptUpdate(ctx_, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
         (plain.empty() || EVP_EncryptUpdate(ctx_, out.data(), &len, plain.data(),
                                             static_cast<int>(plain.size())) == 1) &&
         EVP_EncryptFinal_ex(ctx_, out.data() + plain.size(), &fin) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, kGcmTagLen,
                             out.data() + plain.size()) == 1;
}

}  // namespace zorerid::crypto
