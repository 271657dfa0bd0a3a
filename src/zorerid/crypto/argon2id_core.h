// The whole of Argon2id (RFC 9106, version 0x13): secret key, associated data,
// any tag length, and the choices a test or a benchmark may pin (instruction
// set, threads, lane interleaving). Argon2id() in argon2id.h is the
// production entry over it; the result never depends on the tuning.
#pragma once

#include <cstdint>
#include <span>

#include "zorerid/crypto/argon2id.h"
#include "zorerid/errors.h"

namespace zorerid::crypto {

enum class Argon2Simd { Auto, Portable, Avx2, Avx512 };

struct Argon2Inputs {
  std::span<const uint8_t> password;
  std::span<const uint8_t> salt;
  std::span<const uint8_t> secret;
  std::span<const uint8_t> associatedData;
};

struct Argon2Tuning {
  Argon2Simd simd = Argon2Simd::Auto;
  uint32_t threads = 0;     // 0: min(lanes, hardware threads)
  uint32_t interleave = 2;  // lanes one thread advances together: 1 to 8
};

// Whether this CPU (and OS) can run the given compression; Auto and Portable
// always can.
bool Argon2SimdSupported(Argon2Simd simd);
// The compression Auto picks on this machine.
Argon2Simd Argon2SimdBest();
const char* Argon2SimdName(Argon2Simd simd);

// Writes tag.size() bytes (at least 4). Fails on parameters outside RFC 9106's
// ranges, an unavailable forced instruction set, or memory that cannot be had;
// on failure the tag is zeroed.
Error Argon2idHash(const Argon2Inputs& inputs, const Argon2Cost& cost, std::span<uint8_t> tag,
                   const Argon2Tuning& tuning = {});

}  // namespace zorerid::crypto
