// The chunked AES-256-GCM payload: every chunk is authenticated on its own,
// with its index and a last-chunk flag in the nonce and the whole header as
// associated data, so that cut, extended or reordered streams fail. The sink
// receives only authenticated plaintext, one write per chunk, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorerid/errors.h"
#include "zorerid/io.h"
#include "zorerid/wipe_observer.h"

namespace zorerid {

// What one read of a chunkReader gives.
struct ChunkReadResult {
  std::size_t n = 0;  // bytes placed in the buffer, a look-ahead byte included
  bool last = false;  // the data ends with this chunk
  Error err;          // a failure of the source other than its end
};

// Tells the last chunk from the others by reading one byte past every full
// chunk; that byte is kept for the next chunk.
class chunkReader {
 public:
  explicit chunkReader(ByteSource& src) : src_(src) {}
  // buf is one whole chunk: ChunkSize + 16 bytes.
  ChunkReadResult read(std::span<uint8_t> buf);

 private:
  ByteSource& src_;
  uint8_t next_ = 0;
  bool pending_ = false;
};

// Writes bytes 7-11 of a chunk nonce: the index big-endian, then the flag.
void setNonce(std::span<uint8_t, 12> nonce, uint32_t index, bool last);

// Authenticates and decrypts the payload from src (positioned after the
// header) into sink. Every authentication failure, including a missing,
// short, cut or extended stream, is the bare ErrAuthFailed; errors of the
// sink and of the source are returned unchanged.
Error decryptPayload(ByteSink& sink, ByteSource& src, std::span<const uint8_t, 32> key,
                     uint32_t chunkSize, std::span<const uint8_t, 7> noncePrefix,
                     std::span<const uint8_t> aad);

// The same, reporting the zeroing of both stream buffers to observer.
Error decryptPayload(ByteSink& sink, ByteSource& src, std::span<const uint8_t, 32> key,
                     uint32_t chunkSize, std::span<const uint8_t, 7> noncePrefix,
                     std::span<const uint8_t> aad, WipeObserver* observer);

inline constexpr std::string_view kCiphertextBufferName = "ciphertext buffer";
inline constexpr std::string_view kPlaintextBufferName = "plaintext buffer";

}  // namespace zorerid
