// Test-only container sealer: builds "PQC1" headers field by field, seals mode
// 3 file keys into the header's HPKE box and seals payloads with AES-256-GCM,
// so tests can make valid, tampered, truncated, extended and reordered
// containers. Never linked into the shipped binary.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zorerid/format.h"

namespace testsupport {

// How a plaintext whose length is a positive multiple of the chunk size ends:
// its last full chunk flagged as last, or followed by a bare 16-byte chunk.
enum class FinalChunkLayout { FlagLast, BareFinal };

// Every header byte as a field, so a test can set any of them to a bad value.
// Marshalled length follows `mode`: 1 → 1195, 2 → 44, 3 → 1220, other → 19.
struct TestingOnlyHeaderFields {
  std::array<uint8_t, 4> magic{'P', 'Q', 'C', '1'};
  uint8_t version = 1;
  uint8_t cipher = 1;
  uint8_t mode = 2;
  uint8_t flags = 0;
  uint32_t chunkSize = 1024;
  std::array<uint8_t, 7> noncePrefix{};
  uint32_t time = 1;
  uint32_t memoryKiB = 256;
  uint8_t threads = 1;
  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 8> keyID{};
  std::array<uint8_t, zorerid::kHPKEBoxLen> hpkeBox{};
};

std::vector<uint8_t> TestingOnlyMarshalHeader(const TestingOnlyHeaderFields& f);

// Argon2id through libargon2, the reference the engine's own path must match.
std::array<uint8_t, 32> TestingOnlyDeriveKey(std::span<const uint8_t> password,
                                             std::span<const uint8_t, 16> salt, uint32_t time,
                                             uint32_t memoryKiB, uint8_t threads);

// One chunk: AES-256-GCM of plain under nonce prefix || index || last, with aad.
std::vector<uint8_t> TestingOnlySealChunk(std::span<const uint8_t, 32> key,
                                          std::span<const uint8_t, 7> noncePrefix, uint32_t index,
                                          bool last, std::span<const uint8_t> aad,
                                          std::span<const uint8_t> plain);

// The payload as separate chunks (so tests can drop, swap or cut them), with
// the whole header as associated data. Works for any mode given its header
// and file key.
std::vector<std::vector<uint8_t>> TestingOnlySealChunks(std::span<const uint8_t, 32> fileKey,
                                                        std::span<const uint8_t> rawHeader,
                                                        std::span<const uint8_t> plaintext,
                                                        FinalChunkLayout layout);

// Header followed by the sealed payload. chunkSize and nonce prefix are read
// from rawHeader.
std::vector<uint8_t> TestingOnlySealContainer(std::span<const uint8_t, 32> fileKey,
                                              std::span<const uint8_t> rawHeader,
                                              std::span<const uint8_t> plaintext,
                                              FinalChunkLayout layout);

struct TestingOnlyPassphraseSetup {
  std::vector<uint8_t> password;
  std::array<uint8_t, 16> salt{};
  uint32_t time = 1;
  uint32_t memoryKiB = 256;
  uint8_t threads = 1;
  uint32_t chunkSize = 1024;
  std::array<uint8_t, 7> noncePrefix{};
  FinalChunkLayout layout = FinalChunkLayout::FlagLast;

  TestingOnlyHeaderFields headerFields() const;  // mode 2 with these values
};

// A complete mode 2 container.
std::vector<uint8_t> TestingOnlySealPassphrase(const TestingOnlyPassphraseSetup& setup,
                                               std::span<const uint8_t> plaintext);

// Mode 3: the Argon2id output of the password seeds the MLKEM768-X25519 key
// pair, and the header box seals fileKey to it. encapSeed is the randomness of
// the encapsulation: the ML-KEM message m, then the X25519 ephemeral key.
struct TestingOnlyPQSetup {
  TestingOnlyPassphraseSetup passphrase;
  std::array<uint8_t, 32> fileKey{};
  std::array<uint8_t, 64> encapSeed{};

  TestingOnlyHeaderFields headerFields() const;  // mode 3; key id and box still zero
};

// Fills keyID and hpkeBox of mode 3 fields for the key pair derived from ikm
// (the Argon2id output): the key id of its public key (or keyIDOverride, to
// make a container whose box agrees with a wrong key id), then the HPKE box
// sealing fileKey with the information string of the first 52 header bytes.
void TestingOnlySealPQBox(TestingOnlyHeaderFields& fields, std::span<const uint8_t, 32> ikm,
                          std::span<const uint8_t, 32> fileKey,
                          std::span<const uint8_t, 64> encapSeed,
                          const std::array<uint8_t, 8>* keyIDOverride = nullptr);

// A complete mode 3 container.
std::vector<uint8_t> TestingOnlySealPQPassphrase(const TestingOnlyPQSetup& setup,
                                                 std::span<const uint8_t> plaintext);

// Concatenation helper for building tampered containers.
std::vector<uint8_t> TestingOnlyJoin(std::span<const uint8_t> head,
                                     const std::vector<std::vector<uint8_t>>& chunks);

// A deterministic, non-repeating test pattern of n bytes.
std::vector<uint8_t> TestingOnlyPattern(std::size_t n, uint8_t seed = 0);

}  // namespace testsupport
