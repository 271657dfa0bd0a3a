#include <string.h>

#include "securemem/wipe.h"

namespace securemem {

// explicit_bzero: glibc guarantees the stores are kept.
void wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

}  // namespace securemem
