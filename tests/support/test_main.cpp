// The test programs' entry: libcrypto is set up as the program's own entry
// sets it up (no configuration read), then GoogleTest runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "zorerid/crypto/openssl_init.h"

int main(int argc, char** argv) {
  if (const errs::Error e = zorerid::crypto::initOpenSSL(); !e.ok()) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
