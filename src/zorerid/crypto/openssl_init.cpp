#include "zorerid/crypto/openssl_init.h"

#include <openssl/crypto.h>

namespace zorerid::crypto {

errs::Error initOpenSSL() {
  // Once the configuration step has run as "none", libcrypto's own later
  // requests to load it (from its first fetch, for instance) do nothing.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    return errs::Error::of(ErrOpenSSLInit);
  }
  return {};
}

}  // namespace zorerid::crypto
