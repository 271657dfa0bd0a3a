// The engine's error kinds, and its exported zeroing routine.
#pragma once

#include <cstdint>
#include <span>

#include "errs/error.h"
#include "securemem/wipe.h"

namespace zorerid {

using errs::Error;
using errs::ErrorKind;
using errs::Result;

inline constexpr ErrorKind ErrInvalidContainer{"zorerid: not a valid PQC container"};
inline constexpr ErrorKind ErrUnsupportedVersion{"zorerid: unsupported container version"};
inline constexpr ErrorKind ErrModeMismatch{"zorerid: container encryption mode mismatch"};
inline constexpr ErrorKind ErrEmptyPassphrase{"zorerid: empty passphrase"};
inline constexpr ErrorKind ErrResourceLimit{"zorerid: decryption resource limit exceeded"};
inline constexpr ErrorKind ErrAuthFailed{
    "zorerid: authentication failed: wrong key/passphrase, or data corrupted/tampered/truncated"};

// Sets every byte of the sequence to zero; the stores cannot be optimised away.
// The engine's name for the one wipe routine, not a second one.
inline void Wipe(std::span<uint8_t> bytes) noexcept { securemem::wipe(bytes); }

}  // namespace zorerid
