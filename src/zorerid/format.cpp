/*
 * Decodes a container header in two reads: a 19-byte prefix common to the modes, then the
 * remainder, whose length the mode byte decides. Reading no further than that leaves the source at
 * the payload. The validators test the format's own bounds and return plain errors, which
 * parseHeader rewraps as an invalid container; a failure of the source itself is passed on
 * unchanged.
 */
#include "zorerid/format.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zorerid {
namespace {

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Reads raw[from..raw.size()) in full; the source ending early is `truncated`.
Error readRest(ByteSource& src, std::vector<uint8_t>& raw, std::size_t from,
               std::string_view truncated) {
  // The caller has already resized raw to the full header length, so the bytes before `from` stay
  // as first read.
  ReadResult r = readFull(src, std::span<uint8_t>(raw).subspan(from));
  if (!r.err.ok()) return r.err;
  if (r.n < raw.size() - from) return Error::wrap(ErrInvalidContainer, truncated);
  return {};
}

// Time is at 19 to 22, memory at 23 to 26, threads at 27 and salt at 28 to 43, so raw must hold at
// least 44 bytes.
void readPassphraseParams(const std::vector<uint8_t>& raw, header& h) {
  h.params.Time = be32(&raw[19]);
  h.params.MemoryKiB = be32(&raw[23]);
  h.params.Threads = raw[27];
  std::copy_n(&raw[28], h.salt.size(), h.salt.begin());
}

}  // namespace

Error validateChunk(const Params& p) {
  if (p.ChunkSize < kMinChunkSize || p.ChunkSize > kMaxChunkSize) {
    return Error::plain("chunk size " + std::to_string(p.ChunkSize) + " out of range [" +
                        std::to_string(kMinChunkSize) + "," + std::to_string(kMaxChunkSize) + "]");
  }
  return {};
}

Error validatePassphrase(const Params& p) {
  if (p.Time == 0 || p.Time > kMaxTime) {
    return Error::plain("argon2 time " + std::to_string(p.Time) + " out of range [1," +
                        std::to_string(kMaxTime) + "]");
  }
  if (p.Threads == 0) return Error::plain("argon2 threads must be >= 1");
  // Argon2 needs 8 KiB per lane: 4 threads require at least 32 KiB. With at most 255 threads the
  // product stays at or below 2040.
  const uint32_t minMemory = 8u * p.Threads;
  if (p.MemoryKiB < minMemory || p.MemoryKiB > kMaxMemoryKiB) {
    return Error::plain("argon2 memory " + std::to_string(p.MemoryKiB) + " KiB out of range [" +
                        std::to_string(minMemory) + "," + std::to_string(kMaxMemoryKiB) + "]");
  }
  return validateChunk(p);
}

Result<ParsedHeader> parseHeader(ByteSource& src) {
  std::vector<uint8_t> raw(kPrefixLen);
  ReadResult r = readFull(src, raw);
  if (!r.err.ok()) return errs::fail(r.err);
  if (r.n < kPrefixLen) return errs::fail(Error::wrap(ErrInvalidContainer, "file too short"));
  if (std::memcmp(raw.data(), "PQC1", 4) != 0) {
    return errs::fail(Error::wrap(ErrInvalidContainer, "bad magic"));
  }
  // Tested before the remaining fields, so another version is reported as unsupported rather than
  // as malformed.
  if (raw[4] != 1) return errs::fail(Error::wrap(ErrUnsupportedVersion, std::to_string(raw[4])));
  if (raw[5] != 1 || raw[7] != 0) {
    return errs::fail(Error::wrap(ErrInvalidContainer, "unknown cipher or flags"));
  }

  ParsedHeader out;
  header& h = out.fields;
  h.mode = static_cast<Mode>(raw[6]);
  h.params.ChunkSize = be32(&raw[8]);
  std::copy_n(&raw[12], h.noncePrefix.size(), h.noncePrefix.begin());

  switch (raw[6]) {
    case 1: {
      // The chunk size is already known from the prefix, so a bad one is refused before the other
      // 1176 bytes are read.
      if (Error e = validateChunk(h.params); !e.ok()) {
        return errs::fail(Error::wrap(ErrInvalidContainer, e.message()));
      }
      raw.resize(kKEMHeaderLen);
      if (Error e = readRest(src, raw, kPrefixLen, "truncated KEM header"); !e.ok())
        return errs::fail(e);
      std::copy_n(&raw[19], h.keyID.size(), h.keyID.begin());
      std::copy_n(&raw[27], h.hpkeBox.size(), h.hpkeBox.begin());
      break;
    }
    case 2:
    case 3: {
      const bool pq = raw[6] == 3;
      raw.resize(pq ? kPQHeaderLen : kPassphraseHeaderLen);
      if (Error e = readRest(src, raw, kPrefixLen,
                             pq ? "truncated PQ passphrase header" : "truncated passphrase header");
          !e.ok()) {
        return errs::fail(e);
      }
      readPassphraseParams(raw, h);
      // Has to follow the second read, because the Argon2 parameters lie beyond the prefix.
      if (Error e = validatePassphrase(h.params); !e.ok()) {
        return errs::fail(Error::wrap(ErrInvalidContainer, e.message()));
      }
      if (pq) {
        // These follow the salt: key ID at 44 to 51, box at 52 to 1219, which ends the 1220-byte
        // header.
        std::copy_n(&raw[44], h.keyID.size(), h.keyID.begin());
        std::copy_n(&raw[52], h.hpkeBox.size(), h.hpkeBox.begin());
      }
      break;
    }
    default:
      return errs::fail(Error::wrap(ErrInvalidContainer, "unknown mode " + std::to_string(raw[6])));
  }
  out.raw = std::move(raw);
  return out;
}

}  // namespace zorerid
