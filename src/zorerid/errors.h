// The engine's error kinds.
#pragma once

#include "errs/error.h"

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

}  // namespace zorerid
