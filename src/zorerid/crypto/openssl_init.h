// OpenSSL's libcrypto as this program runs it: set up before its first use,
// reading no configuration file (none that OPENSSL_CONF names, none under the
// folder compiled into the library), so no file beside or outside the program
// can choose its providers or load a module into the process. Called once, at
// the start of every program entry, before any other libcrypto call.
#pragma once

#include "errs/error.h"

namespace zorerid::crypto {

inline constexpr errs::ErrorKind ErrOpenSSLInit{"zorerid: OpenSSL initialisation failed"};

// Initialises libcrypto without its configuration; ErrOpenSSLInit when
// libcrypto cannot be initialised (no memory).
errs::Error initOpenSSL();

}  // namespace zorerid::crypto
