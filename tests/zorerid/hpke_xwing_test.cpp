// MLKEM768-X25519 and the HPKE key schedule against the draft-ietf-hpke-pq
// test vectors (tests/data/vectors/hpke-pq-xwing.json).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "support/crypto/testing_only.h"
#include "support/json.h"
#include "support/test_data.h"
#include "zorerid/crypto/hpke.h"
#include "zorerid/crypto/xwing.h"

namespace zorerid::crypto {
namespace {

using testsupport::Json;
using testsupport::JsonFile;
using testsupport::toHex;

std::string hexOf(std::span<const uint8_t> s) { return toHex(s.data(), s.size()); }

template <std::size_t N>
std::span<const uint8_t, N> fixed(const std::vector<uint8_t>& v) {
  EXPECT_EQ(v.size(), N);
  return std::span<const uint8_t, N>(v.data(), N);
}

// ChaCha20-Poly1305 (AEAD 0x0003), which the vectors' messages use; OpenSSL
// stands in for it here since the decryptor has no use for it.
std::vector<uint8_t> chachaSeal(std::span<const uint8_t, 32> key, std::span<const uint8_t> nonce,
                                std::span<const uint8_t> aad, std::span<const uint8_t> pt) {
  std::vector<uint8_t> ct(pt.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(ctx, ct.data(), &len, pt.data(), static_cast<int>(pt.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, ct.data() + pt.size(), &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, ct.data() + pt.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  return ct;
}

// The KEM values of one vector: DeriveKeyPair, encapsulation with the
// vector's randomness, decapsulation.
void checkKem(const Json& v, std::array<uint8_t, 32>& sharedSecret) {
  EXPECT_EQ(v["mode"].integer(), 0);
  EXPECT_EQ(v["kem_id"].integer(), xwing::kKemId);
  xwing::PrivateKey sk;
  ASSERT_TRUE(xwing::DeriveKeyPair(v["ikmR"].hex(), sk));
  EXPECT_EQ(hexOf(sk.seed()), v["skRm"].str());
  EXPECT_EQ(hexOf(sk.publicKey()), v["pkRm"].str());

  const auto enc = v["enc"].hex();
  std::array<uint8_t, xwing::kEncapsulationSize> encGot;
  std::array<uint8_t, 32> encapSecret;
  ASSERT_TRUE(
      xwing::TestingOnlyEncap(sk.publicKey(), fixed<64>(v["ikmE"].hex()), encapSecret, encGot));
  EXPECT_EQ(hexOf(encGot), hexOf(enc));
  EXPECT_EQ(hexOf(encapSecret), v["shared_secret"].str());

  ASSERT_TRUE(xwing::Decap(sk, fixed<xwing::kEncapsulationSize>(enc), sharedSecret));
  EXPECT_EQ(hexOf(sharedSecret), v["shared_secret"].str());
}

TEST(HpkeXWing, VectorsMatch) {
  JsonFile file("vectors/hpke-pq-xwing.json");
  const std::vector<Json>& vectors = file.root().items();
  ASSERT_EQ(vectors.size(), 2u);
  int keySchedulesChecked = 0;
  for (const Json& v : vectors) {
    std::array<uint8_t, 32> sharedSecret{};
    checkKem(v, sharedSecret);
    const auto kdf = v["kdf_id"].integer();
    const auto aead = static_cast<uint16_t>(v["aead_id"].integer());
    if (kdf != hpke::kKdfHkdfSha256) {
      // The one-stage SHAKE256 key schedule (KDF 0x0011) is not ours; only
      // the KEM values of this vector apply.
      for (const char* field :
           {"info", "suite_id", "key", "base_nonce", "exporter_secret", "exports", "encryptions"}) {
        v.ignore(field);
      }
      continue;
    }
    ++keySchedulesChecked;
    const auto suite = hpke::suiteId(aead);
    EXPECT_EQ(hexOf(suite), v["suite_id"].str());
    Wiped<hpke::Context> ctx{};
    ASSERT_TRUE(hpke::keySchedule(aead, sharedSecret, v["info"].hex(), ctx));
    EXPECT_EQ(hexOf(ctx.key), v["key"].str());
    EXPECT_EQ(hexOf(ctx.baseNonce), v["base_nonce"].str());
    EXPECT_EQ(hexOf(ctx.exporterSecret), v["exporter_secret"].str());
    for (const Json& x : v["exports"].items()) {
      std::vector<uint8_t> exported(static_cast<std::size_t>(x["L"].integer()));
      hpke::labeledExpand(suite, ctx.exporterSecret, "sec", x["exporter_context"].hex(), exported);
      EXPECT_EQ(toHex(exported), x["exported_value"].str());
    }
    uint64_t seq = 0;
    for (const Json& e : v["encryptions"].items()) {
      auto nonce = ctx.baseNonce;  // base_nonce XOR I2OSP(seq, Nn)
      for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<uint8_t>(seq >> (8 * i));
      EXPECT_EQ(hexOf(nonce), e["nonce"].str());
      EXPECT_EQ(toHex(chachaSeal(ctx.key, nonce, e["aad"].hex(), e["pt"].hex())), e["ct"].str());
      ++seq;
    }
  }
  EXPECT_EQ(keySchedulesChecked, 1);
}

// Our suite (AEAD 0x0002) end to end: seal to a derived key pair and open.
TEST(HpkeXWing, SealOpensWithOurSuite) {
  const std::array<uint8_t, 32> ikm{7};
  xwing::PrivateKey sk;
  ASSERT_TRUE(xwing::DeriveKeyPair(ikm, sk));
  const std::array<uint8_t, 64> eseed{9};
  const std::vector<uint8_t> info = testsupport::bytesOf("info"), aad;
  const std::array<uint8_t, 32> pt{1, 2, 3};
  std::array<uint8_t, xwing::kEncapsulationSize> enc;
  std::array<uint8_t, 48> ct;
  ASSERT_TRUE(hpke::TestingOnlySeal(sk.publicKey(), eseed, info, aad, pt, enc, ct));
  std::array<uint8_t, 32> opened{};
  ASSERT_TRUE(hpke::Open(sk, info, enc, ct, aad, opened));
  EXPECT_EQ(opened, pt);

  auto otherInfo = info;
  otherInfo[0] ^= 1;
  EXPECT_FALSE(hpke::Open(sk, otherInfo, enc, ct, aad, opened));
  EXPECT_EQ(opened, (std::array<uint8_t, 32>{}));
}

// A small-order X25519 share gives an all-zero X25519 result, which OpenSSL
// refuses; decapsulation reports it as a failure rather than going on.
TEST(HpkeXWing, SmallOrderShareFailsDecap) {
  const std::array<uint8_t, 32> ikm{7};
  xwing::PrivateKey sk;
  ASSERT_TRUE(xwing::DeriveKeyPair(ikm, sk));
  std::array<uint8_t, xwing::kEncapsulationSize> enc{};  // ct_X: u = 0 has small order
  std::array<uint8_t, 32> ss;
  EXPECT_FALSE(xwing::Decap(sk, enc, ss));
}

}  // namespace
}  // namespace zorerid::crypto
