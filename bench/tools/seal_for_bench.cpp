// Writes a mode 3 container of printable text for whole-run timing
// (bench/whole_run.sh). Test-only sealing code; never part of the program.
//   seal_for_bench OUT PASSWORD T M_KIB P PLAINTEXT_BYTES
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/sealer.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s OUT PASSWORD T M_KIB P PLAINTEXT_BYTES\n", argv[0]);
    return 2;
  }
  const std::string password = argv[2];
  testsupport::TestingOnlyPQSetup setup;
  setup.passphrase.password.assign(password.begin(), password.end());
  // The salt, nonce prefix, file key and seed are constants, so runs with the same arguments hand
  // the same input to the sealer.
  setup.passphrase.salt = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  setup.passphrase.time = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  setup.passphrase.memoryKiB = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  // The cast keeps only the low 8 bits, so P has to stay within 0 to 255: 257 would become 1.
  setup.passphrase.threads = static_cast<uint8_t>(std::strtoul(argv[5], nullptr, 10));
  setup.passphrase.chunkSize = 65536;
  setup.passphrase.noncePrefix = {1, 2, 3, 4, 5, 6, 7};
  // The cast wraps modulo 256: an index of 37 would give 260, stored as 4.
  for (std::size_t i = 0; i < setup.fileKey.size(); ++i) setup.fileKey[i] = static_cast<uint8_t>(i * 7 + 1);
  for (std::size_t i = 0; i < setup.encapSeed.size(); ++i) setup.encapSeed[i] = static_cast<uint8_t>(i * 13 + 5);

  std::vector<uint8_t> plain(std::strtoull(argv[6], nullptr, 10));
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // Lines are 63 letters and an LF. The alphabet follows the absolute index, not the column:
    // byte 63 is the LF and byte 64 is 'm', since 64 % 26 is 12.
    plain[i] = (i % 64 == 63) ? '\n' : static_cast<uint8_t>('a' + i % 26);
  }
  const std::vector<uint8_t> container = testsupport::TestingOnlySealPQPassphrase(setup, plain);
  std::ofstream(argv[1], std::ios::binary)
      .write(reinterpret_cast<const char*>(container.data()),
             static_cast<std::streamsize>(container.size()));
  return 0;
}
