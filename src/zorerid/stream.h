// The engine's one entry for decryption: reads the header, refuses what is
// not a password container or exceeds the local limits before any key
// derivation, derives the key with Argon2id and streams the authenticated
// plaintext into the sink. Key material is zeroed on every way out.
#pragma once

#include <cstdint>
#include <span>

#include "zorerid/errors.h"
#include "zorerid/format.h"
#include "zorerid/io.h"
#include "zorerid/limits.h"
#include "zorerid/wipe_observer.h"

namespace zorerid {

// On failure the sink may hold plaintext of chunks authenticated before the
// failure; the caller discards it. The password is used byte for byte.
Error DecryptPassphraseWithLimits(ByteSink& sink, ByteSource& src,
                                  std::span<const uint8_t> password, Limits limits);

// The same, reporting the zeroing of key material and stream buffers.
Error DecryptPassphraseWithLimits(ByteSink& sink, ByteSource& src,
                                  std::span<const uint8_t> password, Limits limits,
                                  WipeObserver* observer);

// Reads the header from src and refuses what DecryptPassphraseWithLimits
// refuses before any key derivation, with the same errors: a header that
// cannot be read, a version it does not open, a mode that is not a password
// mode, parameters over the limits. Leaves src at the first payload byte.
Result<ParsedHeader> readAcceptedHeader(ByteSource& src, const Limits& limits);

// The same test over container bytes, without a password: whether the engine
// would go on to derive a key for them.
Error CheckContainerHeader(std::span<const uint8_t> container, Limits limits);

inline constexpr std::string_view kArgon2OutputName = "argon2 output";
inline constexpr std::string_view kFileKeyName = "file key";

}  // namespace zorerid
