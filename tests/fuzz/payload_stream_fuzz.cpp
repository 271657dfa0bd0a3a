// decryptPayload under a fixed key over any stream: authenticated chunks reach
// the sink in order and whole (each full but the last), every other outcome is
// the bare ErrAuthFailed or the sink's own error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "zorerid/chunk.h"

namespace {

inline constexpr errs::ErrorKind kSinkFull{"fuzz sink full"};

// Counts what it is given and refuses a write that passes its cap.
class CountingSink final : public zorerid::ByteSink {
 public:
  CountingSink(std::size_t cap, uint32_t chunkSize) : cap_(cap), chunkSize_(chunkSize) {}
  zorerid::Error write(std::span<const uint8_t> bytes) override {
    using fuzzsupport::require;
    require(!shortSeen_, "a chunk after a short one");
    require(bytes.size() <= chunkSize_, "a write larger than a chunk");
    if (total_ + bytes.size() > cap_) return zorerid::Error::of(kSinkFull);
    shortSeen_ = bytes.size() < chunkSize_;
    total_ += bytes.size();
    ++writes_;
    return {};
  }
  std::size_t total() const { return total_; }
  std::size_t writes() const { return writes_; }

 private:
  std::size_t cap_;
  uint32_t chunkSize_;
  std::size_t total_ = 0;
  std::size_t writes_ = 0;
  bool shortSeen_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using fuzzsupport::require;
  if (size < 2) return 0;
  // Byte 0: chunk size (bits 0-1) and a capped sink (bit 2, cap from bits 3-7);
  // byte 1: how the source hands out its bytes; the rest is the payload.
  const uint32_t chunkSize = fuzzsupport::kPayloadChunkSizes[data[0] & 3];
  const std::size_t cap = (data[0] & 4) ? static_cast<std::size_t>(data[0] >> 3) * 512 : SIZE_MAX;
  const std::span<const uint8_t> payload(data + 2, size - 2);
  fuzzsupport::PieceSource src(payload, data[1]);
  CountingSink sink(cap, chunkSize);

  const zorerid::Error e = zorerid::decryptPayload(sink, src, fuzzsupport::kPayloadKey, chunkSize,
                                                   fuzzsupport::kPayloadNoncePrefix,
                                                   fuzzsupport::bytesOf(fuzzsupport::kPayloadAad));
  if (!e.ok()) {
    require(e.is(zorerid::ErrAuthFailed) || e.is(kSinkFull), "failure of another kind");
    require(!e.is(zorerid::ErrAuthFailed) || e.message() == zorerid::ErrAuthFailed.text,
            "authentication failure with detail");
    return 0;
  }
  require(sink.total() + 16 * sink.writes() == payload.size(), "payload bytes left unread");
  return 0;
}
