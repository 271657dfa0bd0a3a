// The one routine that wipes secrets: every byte of plaintext, password, key
// and their intermediates is zeroed through it, in every package and in the
// desktop's processes.
//
// It is the only place that calls the system's secure zeroing, and no other
// zeroing routine may exist (the test OneWipeRoutine checks the sources). A compiler may drop a plain memset (or a loop
// of stores) into memory that is freed or goes out of scope right after, as
// nothing reads it again; the stores here are ones the compiler must keep.
// With one routine, that promise is kept, and audited, in one place, and a
// reader who finds a wipe anywhere knows what it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace securemem {

// Sets the n bytes at p to zero (nothing when p is null or n is 0).
void wipe(void* p, std::size_t n) noexcept;

inline void wipe(std::span<uint8_t> bytes) noexcept { wipe(bytes.data(), bytes.size()); }

}  // namespace securemem
