#include "zorerid/crypto/hashes.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "securemem/wipe.h"
#include "zorerid/errors.h"

namespace zorerid::crypto {
namespace {

[[noreturn]] void opensslFailed(const char* what) {
  std::fprintf(stderr, "zorerid: OpenSSL %s failed\n", what);
  std::abort();
}

// Explicitly fetched algorithms, fetched once: an implicit fetch on every
// EVP_DigestInit_ex costs more than hashing the short inputs used here.
const EVP_MD* fetchDigest(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) opensslFailed(name);
  return md;
}

const EVP_MD* digestSha3_256() {
  static const EVP_MD* md = fetchDigest("SHA3-256");
  return md;
}
const EVP_MD* digestSha3_512() {
  static const EVP_MD* md = fetchDigest("SHA3-512");
  return md;
}
const EVP_MD* digestSha256() {
  static const EVP_MD* md = fetchDigest("SHA256");
  return md;
}
const EVP_MD* digestShake128() {
  static const EVP_MD* md = fetchDigest("SHAKE128");
  return md;
}
const EVP_MD* digestShake256() {
  static const EVP_MD* md = fetchDigest("SHAKE256");
  return md;
}
EVP_MAC* macHmac() {
  static EVP_MAC* mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m == nullptr) opensslFailed("HMAC");
    return m;
  }();
  return mac;
}

// An EVP_MD_CTX with the input absorbed; freeing it cleanses the state.
struct DigestCtx {
  explicit DigestCtx(const EVP_MD* md) : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) opensslFailed("digest init");
  }
  ~DigestCtx() { EVP_MD_CTX_free(ctx); }
  DigestCtx(const DigestCtx&) = delete;
  DigestCtx& operator=(const DigestCtx&) = delete;

  void update(std::span<const uint8_t> in) {
    if (!in.empty() && EVP_DigestUpdate(ctx, in.data(), in.size()) != 1) {
      opensslFailed("digest update");
    }
  }
  void update(ByteParts in) {
    for (auto part : in) update(part);
  }

  EVP_MD_CTX* ctx;
};

void digest(const EVP_MD* md, ByteParts in, std::span<uint8_t> out) {
  DigestCtx d(md);
  d.update(in);
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(d.ctx, out.data(), &len) != 1 || len != out.size()) {
    opensslFailed("digest final");
  }
}

void xof(const EVP_MD* md, ByteParts in, std::span<uint8_t> out) {
  DigestCtx d(md);
  d.update(in);
  if (!out.empty() && EVP_DigestFinalXOF(d.ctx, out.data(), out.size()) != 1) {
    opensslFailed("XOF final");
  }
}

// HMAC-SHA256 over data given in pieces.
class Hmac {
 public:
  explicit Hmac(std::span<const uint8_t> key) : ctx_(EVP_MAC_CTX_new(macHmac())) {
    // HMAC pads short keys with zeros, so an empty key equals 32 zero bytes;
    // OpenSSL refuses an empty one.
    static constexpr uint8_t kZeroKey[32] = {};
    if (key.empty()) key = kZeroKey;
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    if (ctx_ == nullptr || EVP_MAC_init(ctx_, key.data(), key.size(), params) != 1) {
      opensslFailed("HMAC init");
    }
  }
  ~Hmac() { EVP_MAC_CTX_free(ctx_); }  // cleanses the keyed state
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  void update(std::span<const uint8_t> in) {
    if (!in.empty() && EVP_MAC_update(ctx_, in.data(), in.size()) != 1) {
      opensslFailed("HMAC update");
    }
  }
  void final(std::span<uint8_t, 32> out) {
    std::size_t len = 0;
    if (EVP_MAC_final(ctx_, out.data(), &len, out.size()) != 1 || len != out.size()) {
      opensslFailed("HMAC final");
    }
  }

 private:
  EVP_MAC_CTX* ctx_;
};

constexpr std::size_t kShake128Rate = 168;

}  // namespace

void sha3_256(ByteParts in, std::span<uint8_t, 32> out) { digest(digestSha3_256(), in, out); }
void sha3_512(ByteParts in, std::span<uint8_t, 64> out) { digest(digestSha3_512(), in, out); }
void sha256(ByteParts in, std::span<uint8_t, 32> out) { digest(digestSha256(), in, out); }
void shake128(ByteParts in, std::span<uint8_t> out) { xof(digestShake128(), in, out); }
void shake256(ByteParts in, std::span<uint8_t> out) { xof(digestShake256(), in, out); }

Xof::Xof(Kind kind) : absorbed_(EVP_MD_CTX_new()) {
  const EVP_MD* md = kind == Kind::kShake128 ? digestShake128() : digestShake256();
  if (absorbed_ == nullptr || EVP_DigestInit_ex(absorbed_, md, nullptr) != 1) {
    opensslFailed("XOF init");
  }
}

Xof::~Xof() { EVP_MD_CTX_free(absorbed_); }

void Xof::absorb(std::span<const uint8_t> in) {
  if (stream_.size() != 0) {  // a caller bug: the stream has started
    std::fprintf(stderr, "zorerid: XOF input after its output was read\n");
    std::abort();
  }
  if (!in.empty() && EVP_DigestUpdate(absorbed_, in.data(), in.size()) != 1) {
    opensslFailed("XOF absorb");
  }
}

void Xof::squeeze(std::span<uint8_t> out) {
  if (out.size() > stream_.size() - pos_) produce(pos_ + out.size());
  std::memcpy(out.data(), stream_.data() + pos_, out.size());
  pos_ += out.size();
}

// OpenSSL 3.0 finalises an XOF in one call, so the stream is extended by
// finalising a copy of the absorbed state for a longer output (a longer SHAKE
// output starts with the shorter one). Doubling keeps the total work linear.
void Xof::produce(std::size_t atLeast) {
  const std::size_t len = std::max({atLeast, 2 * stream_.size(), 4 * kShake128Rate});
  SecretBytes next(len);
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  const bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, absorbed_) == 1 &&
                  EVP_DigestFinalXOF(copy, next.data(), len) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok) opensslFailed("XOF squeeze");
  stream_ = std::move(next);  // the shorter stream is wiped as it is released
}

void hmacSha256(std::span<const uint8_t> key, ByteParts in, std::span<uint8_t, 32> out) {
  Hmac h(key);
  for (auto part : in) h.update(part);
  h.final(out);
}

void hkdfExtract(std::span<const uint8_t> salt, ByteParts ikm, std::span<uint8_t, 32> prk) {
  hmacSha256(salt, ikm, prk);
}

void hkdfExpand(std::span<const uint8_t, 32> prk, ByteParts info, std::span<uint8_t> out) {
  if (out.size() > 255 * 32) opensslFailed("HKDF-Expand length");
  uint8_t t[32];  // T(i), secret
  std::size_t done = 0;
  for (uint8_t i = 1; done < out.size(); ++i) {
    Hmac h(prk);
    if (i > 1) h.update(t);
    for (auto part : info) h.update(part);
    h.update(std::span<const uint8_t>(&i, 1));
    h.final(t);
    const std::size_t n = std::min<std::size_t>(32, out.size() - done);
    std::memcpy(out.data() + done, t, n);
    done += n;
  }
  securemem::wipe(t);
}

}  // namespace zorerid::crypto
