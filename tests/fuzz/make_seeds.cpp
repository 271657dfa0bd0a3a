// Writes the fuzz targets' seed corpora: containers sealed under the fixed key,
// password and tiny costs of fuzz_support.h, the shared fixtures, and a few
// hand-made inputs. Run by hand after a format change:
//   make_seeds <fixtures folder> <tests/fuzz folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "support/sealer.h"
#include "zorerid/base64.h"
#include "zorerid/crypto/argon2id.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testsupport::FinalChunkLayout;

namespace {

// main sets this before the first seeder runs, and seed() builds its paths from it; while it is
// empty, the corpora would land under the current directory.
fs::path gOut;

// A plain literal passed here becomes a view that stops at its first NUL; input with NULs inside
// needs an sv literal or a byte list.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Writes <gOut>/<target>_corpus/<name>. A rerun overwrites a file of the same name but leaves
// others in place, so a renamed seed's old file stays until it is deleted.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = gOut / (target + "_corpus");
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string base64(const Bytes& b) {
  std::string s(zorerid::base64EncodedLen(b.size()), '\0');
  zorerid::base64Encode(b, std::span<char>(s));
  return s;
}

// Wraps the base64 at 64 characters; substr stops at the end, so 100 characters give lines of 64
// and 36.
Bytes armour(const Bytes& container, std::string_view label) {
  std::string s = "-----BEGIN " + std::string(label) + "-----\n";
  const std::string b64 = base64(container);
  for (std::size_t i = 0; i < b64.size(); i += 64) s += b64.substr(i, 64) + "\n";
  s += "-----END " + std::string(label) + "-----\n";
  return text(s);
}

// Callers must keep the costs within tinyLimits(), time times memory included, or the targets that
// check those limits turn the seed away before reaching the code behind them. The salt and nonce
// prefix are constants, so they stay the same from run to run.
testsupport::TestingOnlyPassphraseSetup tinySetup(uint32_t time, uint32_t mem, uint8_t threads,
                                                  FinalChunkLayout layout) {
  testsupport::TestingOnlyPassphraseSetup s;
  s.password = text(fuzzsupport::kPassword);
  for (std::size_t i = 0; i < s.salt.size(); ++i) s.salt[i] = static_cast<uint8_t>(0x40 + i);
  s.time = time;
  s.memoryKiB = mem;
  s.threads = threads;
  s.chunkSize = 1024;
  s.noncePrefix = {9, 8, 7, 6, 5, 4, 3};
  s.layout = layout;
  return s;
}

testsupport::TestingOnlyPQSetup tinyPQ(uint32_t time, uint32_t mem, uint8_t threads) {
  testsupport::TestingOnlyPQSetup s;
  s.passphrase = tinySetup(time, mem, threads, FinalChunkLayout::FlagLast);
  for (std::size_t i = 0; i < 32; ++i) s.fileKey[i] = static_cast<uint8_t>(i * 7 + 1);
  for (std::size_t i = 0; i < 64; ++i) s.encapSeed[i] = static_cast<uint8_t>(255 - i);
  return s;
}

const Bytes kText = text("你好，PQC1！Hello — 第二行\r\nthird line\n");

void decodeSeeds(const fs::path& fixtures) {
  for (const char* f : {"s11-armor-kavrin.txt", "s12-armor-zorerid.txt", "s13-b64-std.txt",
                        "s14-b64-std-nopad.txt", "s15-b64-url.txt", "s16-b64-url-nopad.txt",
                        "s17-b64-crlf64-blank-lines.txt", "s01-m2-text.kvenc"}) {
    seed("decode_ciphertext", f, readFile(fixtures / f));
  }
  const Bytes c = readFile(fixtures / "s01-m2-text.kvenc");
  // Here the base64 stays on one unwrapped line, unlike armour()'s output, with blanks around the
  // block and a header line inside it.
  seed("decode_ciphertext", "armour-headers-crlf",
       text("  -----BEGIN KAVRIN MESSAGE-----\r\nComment: x\r\n\r\n" + base64(c) +
            "\r\n-----END KAVRIN MESSAGE-----\r\n\n"));
  seed("decode_ciphertext", "two-blocks",
       cat({text("-----BEGIN OTHER-----\nAAAA\n-----END OTHER-----\n"),
            armour(c, "ZORERID MESSAGE")}));
}

void headerSeeds(const fs::path& fixtures) {
  for (const char* f : {"s01-m2-text.kvenc", "s02-m3-text.kvenc", "s19-m1-kem.kvenc",
                        "s20-m2-over-memory-limit.kvenc", "s10-m3-threads4.kvenc"}) {
    Bytes c = readFile(fixtures / f);
    // The min keeps resize from padding a shorter fixture with zero bytes.
    c.resize(std::min<std::size_t>(c.size(), 1240));
    // The target takes byte 0 as PieceSource's pattern: 0 gives whole reads, while 0x5B gives
    // pieces of at most 4, 6, 7, 4, 6 and 3 bytes in turn and, being odd, reports the end with the
    // last bytes.
    seed("parse_header", std::string("whole-") + f, cat({Bytes{0}, c}));
    seed("parse_header", std::string("pieces-") + f, cat({Bytes{0x5B}, c}));
  }
}

void payloadSeeds() {
  for (uint8_t k = 0; k < fuzzsupport::kPayloadChunkSizes.size(); ++k) {
    const uint32_t chunk = fuzzsupport::kPayloadChunkSizes[k];
    for (std::size_t len : {std::size_t{0}, std::size_t{100}, std::size_t{chunk} * 2}) {
      for (auto layout : {FinalChunkLayout::FlagLast, FinalChunkLayout::BareFinal}) {
        // An empty final chunk is built just for the length that fills its chunks exactly. With
        // chunk 1024 and len 2048, FlagLast marks the second full chunk as last, while BareFinal
        // seals both as not last and adds an empty third.
        if (layout == FinalChunkLayout::BareFinal && len != std::size_t{chunk} * 2) continue;
        const Bytes plain = testsupport::TestingOnlyPattern(len, k);
        Bytes stream;
        const auto aad = fuzzsupport::bytesOf(fuzzsupport::kPayloadAad);
        // Empty plaintext still needs one sealed chunk to carry the last mark, which the rounding
        // up alone would make zero.
        const std::size_t chunks = len == 0 ? 1 : (len + chunk - 1) / chunk;
        const bool bare = layout == FinalChunkLayout::BareFinal;
        for (std::size_t i = 0; i < chunks + (bare ? 1 : 0); ++i) {
          const std::size_t from = std::min(len, i * chunk);
          const std::size_t to = std::min(len, from + chunk);
          const bool last = i + 1 == chunks + (bare ? 1 : 0);
          const Bytes sealed = testsupport::TestingOnlySealChunk(
              fuzzsupport::kPayloadKey, fuzzsupport::kPayloadNoncePrefix, static_cast<uint32_t>(i),
              last, aad, std::span<const uint8_t>(plain).subspan(from, to - from));
          stream.insert(stream.end(), sealed.begin(), sealed.end());
        }
        const std::string name =
            "chunk" + std::to_string(chunk) + "-len" + std::to_string(len) + (bare ? "-bare" : "");
        // Byte 0 is the index into kPayloadChunkSizes, which must match the size sealed above;
        // byte 1 is the read pattern, 0 for whole reads.
        seed("payload_stream", name, cat({Bytes{k, 0}, stream}));
        // Bit 2 turns on the sink's cap, and bits 3-7 are zero, so the cap is 0 and the 100-byte
        // write is refused.
        if (len == 100)
          seed("payload_stream", name + "-capped", cat({Bytes{uint8_t(k | 4), 0x33}, stream}));
      }
    }
  }
}

void pqSeeds() {
  // The second set reaches tinyLimits' work ceiling, 2 * 32 = 64 KiB; with a higher product the
  // target would return before the unwrap. The target reads no further than the header, so the
  // plaintext is empty.
  for (auto [t, m, p] : {std::tuple{1u, 8u, uint8_t{1}}, std::tuple{2u, 32u, uint8_t{2}}}) {
    const Bytes c = testsupport::TestingOnlySealPQPassphrase(tinyPQ(t, m, p), {});
    seed("pq_unwrap", "t" + std::to_string(t) + "-m" + std::to_string(m), c);
  }
}

void vaultSeeds() {
  const Bytes binary = testsupport::TestingOnlyPattern(1500, 3);
  const Bytes m2 =
      testsupport::TestingOnlySealPassphrase(tinySetup(1, 8, 1, FinalChunkLayout::FlagLast), kText);
  const Bytes m2bin = testsupport::TestingOnlySealPassphrase(
      tinySetup(2, 16, 2, FinalChunkLayout::BareFinal), binary);
  const Bytes m3 = testsupport::TestingOnlySealPQPassphrase(tinyPQ(1, 8, 1), kText);
  seed("vault", "m2-text", m2);
  seed("vault", "m2-binary-armour", armour(m2bin, "KAVRIN MESSAGE"));
  seed("vault", "m3-text-base64", text(base64(m3) + "\n"));
  seed("vault", "m3-text-armour", armour(m3, "ZORERID MESSAGE"));
}

void textSeeds() {
  seed("safe_terminal_text", "mixed", cat({Bytes{0xFF}, kText}));
  // Byte 0 is 0xFF, past the target's range of 0-7, so no write fails. The NUL sits in the byte
  // list because text() would cut the literal there.
  seed("safe_terminal_text", "controls",
       cat({Bytes{0xFF},
            text("\x1b[2J\x07\b\v\f\r\x7f\xc2\x85\xe2\x80\xae\xef\xbb\xbf\xf3\xa0\x80\x81|"),
            Bytes{0x00, 0xC0, 0xAF, 0xED, 0xA0, 0x80, 0xF4, 0x90, 0x80, 0x80, 0xE4, 0xBD}}));
  // The target's writer counts from 0, so byte 1 fails the second write; 5000 bytes are more than
  // the 4096 one write may hold.
  seed("safe_terminal_text", "fail-second-write", cat({Bytes{1}, Bytes(5000, 0x01)}));
}

void flagSeeds() {
  using namespace std::literals;
  // The sv suffix keeps the NULs that separate arguments: "-f\0msg.kvenc" reaches the parser as
  // two arguments, where a plain literal would leave just "-f".
  std::vector<std::pair<std::string, std::string_view>> cases{
      {"file", "-f\0msg.kvenc"sv},
      {"text", "--c=QUJD"sv},
      {"version", "-version"sv},
      {"bool-value", "-version=false\0-cli"sv},
      {"help", "-h"sv},
      {"dashes", "--\0-f"sv},
      {"missing-value", "-c"sv},
      {"unknown", "-x\0y"sv},
      {"bad-syntax", "---a"sv},
      {"bad-bool", "-cli=\xff\x01maybe"sv}};
  for (auto& [name, arg] : cases) seed("flags", name, text(arg));
}

void inputSeeds() {
  const Bytes c = testsupport::TestingOnlySealPassphrase(
      tinySetup(1, 8, 1, FinalChunkLayout::FlagLast), text("hi"));
  const Bytes block = armour(c, "KAVRIN MESSAGE");
  seed("paste", "armour-password", cat({Bytes{0}, block, text("pass word\r\n")}));
  // 0x27 has bit 0 set, so the input ends in a read failure; the remaining bits, 0x13, give pieces
  // of at most 4, 2, 5, 3, 2 and 1 bytes in turn.
  seed("paste", "base64-pieces-fail",
       cat({Bytes{0x27}, text("\n  " + base64(c) + "  \n\n\xe2\x80\x83\nsecret")}));
  // Bit 0 of the first byte selects console editing. The BEGIN line takes 31 bytes, so the cut at
  // 40 falls inside the base64; there two letters meet two erase bytes and a three-byte character
  // meets one backspace.
  seed("typed_input", "console-editing",
       cat({Bytes{1}, text("\x04"), Bytes(block.begin(), block.begin() + 40),
            text("xy\x7f\x7f\xe4\xbd\xa0\x08\n\x04"), Bytes(block.begin() + 40, block.end())}));
  seed("typed_input", "console-own-keys", cat({Bytes{3, 0xFF, 0x08}, text("ab\x08\x7f\x04c\n")}));
  seed("typed_input", "password", cat({Bytes{0}, text("p\xc3\xa4ss\r\n\n")}));
  // 0x2E sets bit 1 for the password line alone and bit 2 for a failing end. The pattern left is
  // 5, which is odd, so the failure arrives together with the last bytes.
  seed("typed_input", "password-pieces-fail", cat({Bytes{0x2E}, text("pass")}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds <fixtures folder> <tests/fuzz folder>\n");
    return 2;
  }
  gOut = argv[2];
  decodeSeeds(argv[1]);
  headerSeeds(argv[1]);
  payloadSeeds();
  pqSeeds();
  vaultSeeds();
  textSeeds();
  flagSeeds();
  inputSeeds();
  return 0;
}
