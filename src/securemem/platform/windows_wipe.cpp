// windows.h first: the other system headers depend on it.
#include <windows.h>

#include "securemem/wipe.h"

namespace securemem {

// SecureZeroMemory: its stores are volatile, so they are kept.
void wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) SecureZeroMemory(p, n);
}

}  // namespace securemem
