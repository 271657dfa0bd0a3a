// HPKE, RFC 9180, base mode only; section numbers are the RFC's.
#include "zorerid/crypto/hpke.h"

#include <string_view>

#include "securemem/wipe.h"
#include "zorerid/crypto/aes_gcm.h"
#include "zorerid/crypto/wiped.h"

namespace zorerid::crypto::hpke {
namespace {

// Open turns enc into a shared secret, keySchedule turns that secret and info into a Context, and
// AES-256-GCM decrypts with the context's key and base nonce. Both labelled helpers mix the
// version label, suite id and a label into HKDF, so each derived value is bound to its purpose and
// AEAD. No state outlives a call except what is written to the caller's buffers.
constexpr uint8_t kVersionLabel[] = {'H', 'P', 'K', 'E', '-', 'v', '1'};
constexpr uint8_t kModeBase = 0x00;

std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

SuiteId suiteId(uint16_t aeadId) {
  // The KEM and KDF bytes are constants, which brace initialisation accepts without a cast; aeadId
  // is a run-time value and needs one. An aeadId of 0x0002 ends the array with 00 02.
  return {'H',
          'P',
          'K',
          'E',
          xwing::kKemId >> 8,
          xwing::kKemId & 0xff,
          kKdfHkdfSha256 >> 8,
          kKdfHkdfSha256 & 0xff,
          static_cast<uint8_t>(aeadId >> 8),
          static_cast<uint8_t>(aeadId)};
}

// 4. Cryptographic Dependencies
void labeledExtract(const SuiteId& suite, std::span<const uint8_t> salt, std::string_view label,
                    std::span<const uint8_t> ikm, std::span<uint8_t, kHashSize> prk) {
  hkdfExtract(salt, {kVersionLabel, suite, bytesOf(label), ikm}, prk);
}

void labeledExpand(const SuiteId& suite, std::span<const uint8_t, kHashSize> prk,
                   std::string_view label, std::span<const uint8_t> info, std::span<uint8_t> out) {
  // The output length is hashed in big-endian, so 12 bytes gives 00 0c, and asking for another
  // length changes the whole output, not just where it stops.
  const uint8_t length[2] = {static_cast<uint8_t>(out.size() >> 8),
                             static_cast<uint8_t>(out.size())};
  hkdfExpand(prk, {length, kVersionLabel, suite, bytesOf(label), info}, out);
}

// 5.1. Creating the Encryption Context
bool keySchedule(uint16_t aeadId, std::span<const uint8_t, xwing::kSharedSecretSize> sharedSecret,
                 std::span<const uint8_t> info, Context& out) {
  // Rejected before anything is written, so out is unchanged on false.
  if (aeadId != kAeadAes256Gcm && aeadId != kAeadChaCha20Poly1305) return false;
  const SuiteId suite = suiteId(aeadId);
  // key_schedule_context = mode || psk_id_hash || info_hash
  std::array<uint8_t, 1 + 2 * kHashSize> context;
  context[0] = kModeBase;
  // Base mode has an empty psk_id, yet its hash still fills bytes 1 to 32; info_hash follows in 33
  // to 64.
  labeledExtract(suite, {}, "psk_id_hash", {},
                 std::span<uint8_t, kHashSize>(context.data() + 1, kHashSize));
  labeledExtract(suite, {}, "info_hash", info,
                 std::span<uint8_t, kHashSize>(context.data() + 1 + kHashSize, kHashSize));

  Wiped<std::array<uint8_t, kHashSize>> secret{};
  // The shared secret goes in as the salt; the input keying material is the PSK, empty in base
  // mode.
  labeledExtract(suite, sharedSecret, "secret", {}, secret);
  labeledExpand(suite, secret, "key", context, out.key);
  labeledExpand(suite, secret, "base_nonce", context, out.baseNonce);
  labeledExpand(suite, secret, "exp", context, out.exporterSecret);
  return true;
}

// 6.1. Encryption and Decryption (single-shot), 5.2 for the first message:
// sequence number 0, so the nonce is base_nonce itself.
bool Open(const xwing::PrivateKey& skR, std::span<const uint8_t> info,
          std::span<const uint8_t, xwing::kEncapsulationSize> enc, std::span<const uint8_t> ct,
          std::span<const uint8_t> aad, std::span<uint8_t> pt) {
  // The first test keeps the subtraction from wrapping below zero; a ct of exactly 16 bytes is a
  // bare tag and needs an empty pt.
  if (ct.size() < kTagSize || pt.size() != ct.size() - kTagSize) return false;
  Wiped<std::array<uint8_t, xwing::kSharedSecretSize>> sharedSecret{};
  Wiped<Context> ctx{};
  bool ok =
      xwing::Decap(skR, enc, sharedSecret) && keySchedule(kAeadAes256Gcm, sharedSecret, info, ctx);
  if (ok) {
    Result<AesGcm> aead = AesGcm::New(ctx.key);
    ok = aead && aead->open(ctx.baseNonce, aad, ct, pt);
  }
  if (!ok) securemem::wipe(pt);
  return ok;
}

}  // namespace zorerid::crypto::hpke
