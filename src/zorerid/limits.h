// Local ceilings on what a container may make this machine spend, and the
// test that refuses a container beyond them before any key derivation.
#pragma once

#include <cstdint>
#include <string>

#include "zorerid/errors.h"
#include "zorerid/format.h"

namespace zorerid {

struct Limits {
  uint32_t MaxMemoryKiB = 0;
  uint32_t MaxTime = 0;
  uint8_t MaxThreads = 0;
  uint32_t MaxChunkSize = 0;
  uint64_t MaxWorkKiB = 0;  // ceiling on Time × MemoryKiB
};

// 256 MiB, 6 passes, 16 lanes, 8 MiB chunks, three passes over 256 MiB.
Limits DefaultLimits();

// The record carried by an Error of kind ErrResourceLimit; its message shows
// the container's own values, not the ceilings.
class ResourceLimitError : public errs::Detail {
 public:
  ResourceLimitError(zorerid::Mode mode, zorerid::Params params, zorerid::Limits limits)
      : Mode(mode), Params(params), Limits(limits) {}

  std::string message() const;

  zorerid::Mode Mode;
  zorerid::Params Params;
  zorerid::Limits Limits;
};

// None when every parameter is within its ceiling (equal passes), else an
// Error of kind ErrResourceLimit carrying a ResourceLimitError.
Error check(const Limits& limits, const header& h);

}  // namespace zorerid
