// AES-256-GCM (NIST SP 800-38D) with 12-byte nonces and 16-byte tags.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zorerid/errors.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace zorerid::crypto {

inline constexpr std::size_t kGcmNonceLen = 12;
inline constexpr std::size_t kGcmTagLen = 16;

class AesGcm {
 public:
  AesGcm(AesGcm&&) noexcept;
  AesGcm& operator=(AesGcm&&) noexcept;
  ~AesGcm();

  // The key is copied into the cipher context, which is cleansed on destruction.
  static Result<AesGcm> New(std::span<const uint8_t, 32> key);

  // in = ciphertext || tag. Writes in.size() - 16 bytes to out (which must be
  // at least that large) and returns true only when the tag verifies; on a bad
  // tag the bytes written to out are zeroed before returning false.
  bool open(std::span<const uint8_t, kGcmNonceLen> nonce, std::span<const uint8_t> aad,
            std::span<const uint8_t> in, std::span<uint8_t> out);

  // out must hold plain.size() + 16 bytes: ciphertext || tag.
  bool seal(std::span<const uint8_t, kGcmNonceLen> nonce, std::span<const uint8_t> aad,
            std::span<const uint8_t> plain, std::span<uint8_t> out);

 private:
  explicit AesGcm(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace zorerid::crypto
