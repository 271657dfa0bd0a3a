/*
 * Zeroes a caller's bytes in place through errs::secureZero.
 */
#include "zorerid/errors.h"

namespace zorerid {

void Wipe(std::span<uint8_t> bytes) { errs::secureZero(bytes.data(), bytes.size()); }

}  // namespace zorerid
