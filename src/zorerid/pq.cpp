#include "zorerid/pq.h"

namespace zorerid {

Error unwrapPQFileKey(const header&, std::span<const uint8_t>, std::span<const uint8_t, 32>,
                      std::span<uint8_t, 32>) {
  return Error::plain("zorerid: post-quantum containers are not supported yet");
}

}  // namespace zorerid
