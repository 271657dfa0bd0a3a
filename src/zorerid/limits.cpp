/*
 * Supplies default ceilings, compares a header's parameters with the ceilings given, and builds
 * the record a refusal carries.
 */
#include "zorerid/limits.h"

#include <memory>

namespace zorerid {

Limits DefaultLimits() {
  return Limits{
      .MaxMemoryKiB = 262144,
      .MaxTime = 6,
      .MaxThreads = 16,
      .MaxChunkSize = 8388608,
      .MaxWorkKiB = 786432,
  };
}

std::string ResourceLimitError::message() const {
  return std::string(ErrResourceLimit.text) + " (memory=" + std::to_string(Params.MemoryKiB) +
         " KiB, passes=" + std::to_string(Params.Time) +
         ", lanes=" + std::to_string(Params.Threads) +
         ", chunk=" + std::to_string(Params.ChunkSize) + " bytes)";
}

Error check(const Limits& limits, const header& h) {
  const Params& p = h.params;
  // Widened to 64 bits so the product cannot wrap. Under the defaults, 6 passes and 262144 KiB are
  // each allowed, but together they make 1572864, above 786432, and are refused.
  const uint64_t work = uint64_t{p.Time} * uint64_t{p.MemoryKiB};
  const bool over = p.ChunkSize > limits.MaxChunkSize || p.MemoryKiB > limits.MaxMemoryKiB ||
                    p.Time > limits.MaxTime || p.Threads > limits.MaxThreads ||
                    work > limits.MaxWorkKiB;
  if (!over) return {};
  auto detail = std::make_shared<const ResourceLimitError>(h.mode, p, limits);
  // Taken first, because the call below moves detail away.
  std::string message = detail->message();
  return Error::withDetail(ErrResourceLimit, std::move(message), std::move(detail));
}

}  // namespace zorerid
