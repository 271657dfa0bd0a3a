// parseHeader and the limits check over any bytes, read in pieces: a header is
// either refused with a kind or read exactly, with parameters inside the
// format's bounds and the source left at the first payload byte.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "zorerid/format.h"
#include "zorerid/limits.h"

namespace {

std::size_t headerLen(zorerid::Mode m) {
  switch (m) {
    case zorerid::ModeKEM:
      return zorerid::kKEMHeaderLen;
    case zorerid::ModePassphrase:
      return zorerid::kPassphraseHeaderLen;
    case zorerid::ModePQPassphrase:
      return zorerid::kPQHeaderLen;
  }
  return 0;
}

void checkAgainst(const zorerid::Limits& limits, const zorerid::header& h) {
  using fuzzsupport::require;
  const zorerid::Error e = zorerid::check(limits, h);
  if (e.ok()) {
    require(h.params.MemoryKiB <= limits.MaxMemoryKiB && h.params.Time <= limits.MaxTime &&
                h.params.Threads <= limits.MaxThreads &&
                h.params.ChunkSize <= limits.MaxChunkSize &&
                uint64_t{h.params.Time} * h.params.MemoryKiB <= limits.MaxWorkKiB,
            "a header beyond the limits passed");
    return;
  }
  require(e.is(zorerid::ErrResourceLimit), "limit refusal of another kind");
  require(e.as<zorerid::ResourceLimitError>() != nullptr, "limit refusal without its record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using fuzzsupport::require;
  if (size == 0) return 0;
  // The first byte shapes the reads; the rest is the stream.
  fuzzsupport::PieceSource src(std::span<const uint8_t>(data + 1, size - 1), data[0]);
  auto parsed = zorerid::parseHeader(src);
  if (!parsed) {
    const zorerid::Error& e = parsed.error();
    require(e.is(zorerid::ErrInvalidContainer) || e.is(zorerid::ErrUnsupportedVersion),
            "header refused with another kind");
    return 0;
  }
  const zorerid::header& h = parsed->fields;
  require(parsed->raw.size() == headerLen(h.mode), "header length does not match its mode");
  require(src.remaining() == size - 1 - parsed->raw.size(), "read past the header");
  require(zorerid::validateChunk(h.params).ok(), "chunk size outside the format's bounds");
  if (h.mode != zorerid::ModeKEM) {
    require(zorerid::validatePassphrase(h.params).ok(),
            "Argon2id cost outside the format's bounds");
  }
  checkAgainst(zorerid::DefaultLimits(), h);
  checkAgainst(fuzzsupport::tinyLimits(), h);
  return 0;
}
