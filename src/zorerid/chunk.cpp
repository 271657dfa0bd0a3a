// Per-chunk AES-256-GCM (NIST SP 800-38D) over a stream read with one byte of look-ahead.
#include "zorerid/chunk.h"

#include <algorithm>
#include <array>

#include "zorerid/crypto/aes_gcm.h"
#include "zorerid/secret_bytes.h"

namespace zorerid {
namespace {

// The nonce carries a 32-bit index, so one key and prefix have this many distinct ones. The type
// is 64-bit because 2^32 itself would not fit in 32 bits.
constexpr uint64_t kMaxChunks = uint64_t{1} << 32;

}  // namespace

// With a 20-byte buf and a 40-byte stream, the first call fills 20 bytes and holds back byte 21.
// The second puts that byte in buf[0], reads 19 more, finds nothing ahead and sets last.
ChunkReadResult chunkReader::read(std::span<uint8_t> buf) {
  ChunkReadResult out;
  if (pending_ && !buf.empty()) {
    buf[0] = next_;
    next_ = 0;
    pending_ = false;
    out.n = 1;
  }
  ReadResult fill = readFull(src_, buf.subspan(out.n));
  out.n += fill.n;
  if (!fill.err.ok()) {
    out.err = std::move(fill.err);
    return out;
  }
  // A partly filled buffer already shows the end. Only a full one needs the extra read below,
  // since the stream may stop exactly on a chunk boundary.
  if (fill.eof || out.n < buf.size()) {
    out.last = true;
    return out;
  }
  uint8_t ahead = 0;
  ReadResult peek = readFull(src_, std::span<uint8_t>(&ahead, 1));
  if (!peek.err.ok()) {
    out.err = std::move(peek.err);
    return out;
  }
  if (peek.n == 1) {
    next_ = ahead;
    pending_ = true;
  } else {
    out.last = true;
  }
  return out;
}

// Bytes 0 to 6 are left alone, so the caller must have put the prefix there. Index 258 on the last
// chunk gives 0, 0, 1, 2, 1.
void setNonce(std::span<uint8_t, 12> nonce, uint32_t index, bool last) {
  nonce[7] = static_cast<uint8_t>(index >> 24);
  nonce[8] = static_cast<uint8_t>(index >> 16);
  nonce[9] = static_cast<uint8_t>(index >> 8);
  nonce[10] = static_cast<uint8_t>(index);
  nonce[11] = last ? 1 : 0;
}

Error decryptPayload(ByteSink& sink, ByteSource& src, std::span<const uint8_t, 32> key,
                     uint32_t chunkSize, std::span<const uint8_t, 7> noncePrefix,
                     std::span<const uint8_t> aad) {
  return decryptPayload(sink, src, key, chunkSize, noncePrefix, aad, nullptr);
}

Error decryptPayload(ByteSink& sink, ByteSource& src, std::span<const uint8_t, 32> key,
                     uint32_t chunkSize, std::span<const uint8_t, 7> noncePrefix,
                     std::span<const uint8_t> aad, WipeObserver* observer) {
  Result<crypto::AesGcm> aead = crypto::AesGcm::New(key);
  if (!aead) return aead.error();

  chunkReader reader(src);
  SecretBytes ciphertext(std::size_t{chunkSize} + crypto::kGcmTagLen);
  SecretBytes plaintext(chunkSize);
  // Declared after the buffers, so they are zeroed and reported before they are freed.
  WipeGuard ciphertextGuard(ciphertext.storage(), kCiphertextBufferName, observer);
  WipeGuard plaintextGuard(plaintext.storage(), kPlaintextBufferName, observer);

  std::array<uint8_t, crypto::kGcmNonceLen> nonce{};
  std::copy(noncePrefix.begin(), noncePrefix.end(), nonce.begin());

  for (uint64_t i = 0; i < kMaxChunks; ++i) {
    ChunkReadResult chunk = reader.read(ciphertext.span());
    if (!chunk.err.ok()) return chunk.err;
    // An empty stream stops here with n = 0, and the subtraction below cannot wrap. Exactly 16
    // bytes pass, as a chunk with empty plaintext.
    if (chunk.n < crypto::kGcmTagLen) return Error::of(ErrAuthFailed);
    setNonce(nonce, static_cast<uint32_t>(i), chunk.last);
    const std::size_t plainLen = chunk.n - crypto::kGcmTagLen;
    if (!aead->open(nonce, aad, ciphertext.span().first(chunk.n), plaintext.span())) {
      return Error::of(ErrAuthFailed);
    }
    // Chunks written earlier stay in the sink when a later one fails, so the output is complete
    // only once this function returns success.
    if (Error e = sink.write(plaintext.span().first(plainLen)); !e.ok()) return e;
    if (chunk.last) return {};
  }
  // Another round would reuse the nonce index 0, so a stream with no last chunk by now is refused.
  return Error::of(ErrAuthFailed);
}

}  // namespace zorerid
