// The hash functions and key derivation of the post-quantum road, over
// OpenSSL: SHA3-256, SHA3-512, SHAKE128 and SHAKE256 (FIPS 202), SHA-256
// (FIPS 180-4), HMAC-SHA256 and HKDF-SHA256 (RFC 2104, RFC 5869).
//
// Inputs are given as a list of parts that are hashed as their concatenation,
// so that secret inputs need not be copied into a joined buffer. A failure of
// OpenSSL itself (no memory, algorithm missing) ends the process: there is no
// safe way on without these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "zorerid/secret_bytes.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace zorerid::crypto {

using ByteParts = std::initializer_list<std::span<const uint8_t>>;

void sha3_256(ByteParts in, std::span<uint8_t, 32> out);
void sha3_512(ByteParts in, std::span<uint8_t, 64> out);
void sha256(ByteParts in, std::span<uint8_t, 32> out);
void shake128(ByteParts in, std::span<uint8_t> out);
void shake256(ByteParts in, std::span<uint8_t> out);

// An extendable-output function read incrementally: absorb the whole input
// first, then squeeze any number of times; the squeezed bytes are the XOF's
// output stream in order, however the reads are split.
class Xof {
 public:
  enum class Kind { kShake128, kShake256 };
  explicit Xof(Kind kind);
  ~Xof();
  Xof(const Xof&) = delete;
  Xof& operator=(const Xof&) = delete;

  // Only before the first squeeze.
  void absorb(std::span<const uint8_t> in);
  void squeeze(std::span<uint8_t> out);

 private:
  void produce(std::size_t atLeast);

  EVP_MD_CTX* absorbed_ = nullptr;  // never finalised; copies of it produce output
  SecretBytes stream_;              // the first stream_.size() output bytes
  std::size_t pos_ = 0;             // bytes already handed out
};

// HMAC-SHA256 of the concatenated parts.
void hmacSha256(std::span<const uint8_t> key, ByteParts in, std::span<uint8_t, 32> out);

// HKDF-Extract with SHA-256 (RFC 5869, section 2.2); an empty salt means 32
// zero bytes.
void hkdfExtract(std::span<const uint8_t> salt, ByteParts ikm, std::span<uint8_t, 32> prk);

// HKDF-Expand with SHA-256 (RFC 5869, section 2.3); out may hold at most 8160
// bytes (255 blocks), more ends the process.
void hkdfExpand(std::span<const uint8_t, 32> prk, ByteParts info, std::span<uint8_t> out);

}  // namespace zorerid::crypto
