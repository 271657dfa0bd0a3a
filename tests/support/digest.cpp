/*
 * Hashes a byte range with OpenSSL's one-shot SHA-256 and returns the digest as hex through toHex.
 */
#include "support/digest.h"

#include <openssl/evp.h>

#include "support/test_data.h"

namespace testsupport {

std::string sha256Hex(std::span<const uint8_t> data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return toHex(md, n);
}

}  // namespace testsupport
