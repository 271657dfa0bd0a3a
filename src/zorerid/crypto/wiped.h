// A fixed-size secret value (an array, a polynomial, a key schedule) that is
// zeroed, all of its storage, when it goes out of scope by any way.
#pragma once

#include <type_traits>

#include "securemem/wipe.h"

namespace zorerid::crypto {

template <class T>
struct Wiped : T {
  static_assert(std::is_trivially_copyable_v<T>);
  ~Wiped() { securemem::wipe(static_cast<T*>(this), sizeof(T)); }
};

}  // namespace zorerid::crypto
