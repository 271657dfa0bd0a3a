/*
 * Decrypts a password container front to back: the header is read and vetted, Argon2id turns
 * password and salt into 32 bytes, and decryptPayload writes plaintext to the sink.
 * CheckContainerHeader and decryption share readAcceptedHeader, so both refuse the same headers.
 * Both keys sit in stack arrays, each under a WipeGuard that zeroes it when the scope ends.
 */
#include "zorerid/stream.h"

#include <array>
#include <utility>

#include "zorerid/chunk.h"
#include "zorerid/crypto/argon2id.h"
#include "zorerid/format.h"
#include "zorerid/pq.h"

namespace zorerid {

Result<ParsedHeader> readAcceptedHeader(ByteSource& src, const Limits& limits) {
  Result<ParsedHeader> parsed = parseHeader(src);
  if (!parsed) return parsed;
  const header& h = parsed->fields;
  if (h.mode != ModePassphrase && h.mode != ModePQPassphrase) {
    return errs::fail(Error::of(ErrModeMismatch));
  }
  if (Error e = check(limits, h); !e.ok()) return errs::fail(std::move(e));
  return parsed;
}

Error CheckContainerHeader(std::span<const uint8_t> container, Limits limits) {
  MemorySource src(container);
  Result<ParsedHeader> parsed = readAcceptedHeader(src, limits);
  if (!parsed) return parsed.error();
  return {};
}

Error DecryptPassphraseWithLimits(ByteSink& sink, ByteSource& src,
                                  std::span<const uint8_t> password, Limits limits) {
  return DecryptPassphraseWithLimits(sink, src, password, limits, nullptr);
}

Error DecryptPassphraseWithLimits(ByteSink& sink, ByteSource& src,
                                  std::span<const uint8_t> password, Limits limits,
                                  WipeObserver* observer) {
  // Tested before src is read, so an empty password leaves the source untouched.
  if (password.empty()) return Error::of(ErrEmptyPassphrase);

  Result<ParsedHeader> parsed = readAcceptedHeader(src, limits);
  if (!parsed) return parsed.error();
  const header& h = parsed->fields;
  const std::span<const uint8_t> rawHeader = parsed->raw;

  std::array<uint8_t, 32> derived{};
  // Set up before Argon2id writes, so whatever a failed derivation leaves in derived is zeroed
  // too.
  WipeGuard derivedGuard(derived, kArgon2OutputName, observer);
  const crypto::Argon2Cost cost{
      .t = h.params.Time, .mKiB = h.params.MemoryKiB, .p = h.params.Threads};
  if (Error e = crypto::Argon2id(password, h.salt, cost, derived); !e.ok()) return e;

  // Here the Argon2id output is itself the payload key; in the other accepted mode it only serves
  // to unwrap the file key.
  if (h.mode == ModePassphrase) {
    return decryptPayload(sink, src, derived, h.params.ChunkSize, h.noncePrefix, rawHeader,
                          observer);
  }

  // Declared after derivedGuard: the file key is zeroed first on every return.
  std::array<uint8_t, 32> fileKey{};
  WipeGuard fileKeyGuard(fileKey, kFileKeyName, observer);
  if (Error e = unwrapPQFileKey(h, rawHeader, derived, fileKey); !e.ok()) return e;
  return decryptPayload(sink, src, fileKey, h.params.ChunkSize, h.noncePrefix, rawHeader, observer);
}

}  // namespace zorerid
