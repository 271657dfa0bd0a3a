// The "PQC1" container header: its modes, parameters, the reader that consumes
// exactly the header from a byte source, and the format's own parameter bounds.
//
// The format's own records keep the names its description gives them, and
// their casing says where they are used: Params is handed to callers outside
// the engine, so it and its fields are in upper camel case (Params::Time);
// header is the engine's own record, so it and its fields are in lower camel
// case (header::noncePrefix). Our additions follow C++ habit: a type in upper
// camel case (ParsedHeader), a field a whole word (fields, raw).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "zorerid/errors.h"
#include "zorerid/io.h"

namespace zorerid {

enum class Mode : uint8_t { ModeKEM = 1, ModePassphrase = 2, ModePQPassphrase = 3 };
inline constexpr Mode ModeKEM = Mode::ModeKEM;
inline constexpr Mode ModePassphrase = Mode::ModePassphrase;
inline constexpr Mode ModePQPassphrase = Mode::ModePQPassphrase;

struct Params {
  uint32_t Time = 0;
  uint32_t MemoryKiB = 0;
  uint8_t Threads = 0;
  uint32_t ChunkSize = 0;
};

inline constexpr std::size_t kPrefixLen = 19;
inline constexpr std::size_t kKEMHeaderLen = 1195;
inline constexpr std::size_t kPassphraseHeaderLen = 44;
inline constexpr std::size_t kPQHeaderLen = 1220;
inline constexpr std::size_t kHPKEBoxLen = 1168;
inline constexpr uint32_t kMinChunkSize = 1024;
inline constexpr uint32_t kMaxChunkSize = 67108864;
inline constexpr uint32_t kMaxTime = 32;
inline constexpr uint32_t kMaxMemoryKiB = 1048576;

struct header {
  Mode mode{};
  Params params;
  std::array<uint8_t, 7> noncePrefix{};
  std::array<uint8_t, 8> keyID{};
  std::array<uint8_t, kHPKEBoxLen> hpkeBox{};
  std::array<uint8_t, 16> salt{};
};

struct ParsedHeader {
  header fields;             // the header's fields, decoded
  std::vector<uint8_t> raw;  // the header bytes exactly as read
};

// Reads exactly the header and leaves src at the first payload byte.
Result<ParsedHeader> parseHeader(ByteSource& src);

// Plain errors (no kind); parseHeader wraps them in ErrInvalidContainer.
Error validateChunk(const Params& p);
Error validatePassphrase(const Params& p);

}  // namespace zorerid
