// The command line's three input readers: a ciphertext file read under a size
// ceiling, a ciphertext pasted into the console, and the password. Each hands
// back a buffer the caller owns and zeroes; every other buffer they fill is
// zeroed before they return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decapp/buffered_reader.h"
#include "decapp/streams.h"
#include "errs/error.h"
#include "zorerid/secret_bytes.h"

namespace decapp {

inline constexpr std::size_t kPasteCeiling = 8388608;
// The longest password, in bytes, on either road.
inline constexpr std::size_t kPasswordCapacity = 65536;
// Room for a password line read from a pipe: the longest password and CR LF.
inline constexpr std::size_t kPasswordLineCapacity = kPasswordCapacity + 2;

inline constexpr errs::ErrorKind ErrPasswordTooLong{"密码过长 (超过 65536 字节)"};

// Lexical path cleaning: repeated separators collapse, "." elements go, ".."
// removes the element before it and never climbs above the root (on Windows a
// drive or UNC share, which are kept, as are paths Windows takes literally).
// The file system is not consulted.
std::string cleanPath(const std::string& path);

// The whole file at path, refused unless it is a plain regular file (not a
// link, device, FIFO or directory, and not swapped between the look-up and the
// opening) of at most ceiling bytes.
errs::Result<zorerid::SecretBytes> readBoundedFile(const std::string& path, int64_t ceiling);

// Shows the paste banner, then gathers lines until a line holding an armour
// end marker, the first blank line after content, or the end of input.
errs::Result<zorerid::SecretBytes> readInteractiveCiphertext(BufferedReader& in, Writer& out);

// Shows the password prompt; reads without echo from the console handle when
// the input is a console, else one line from the buffered reader (its line
// end removed).
errs::Result<zorerid::SecretBytes> readPassword(BufferedReader& in, Writer& out,
                                                bool inputIsConsole, int inputHandle);

}  // namespace decapp
