// Engine throughput: Argon2id alone, the chunked payload stream over 4 MiB,
// and DecodeCiphertext over 8 MiB of Base64 text and of armour-shaped text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "securemem/wipe.h"
#include "support/sealer.h"
#include "zorerid/armor.h"
#include "zorerid/base64.h"
#include "zorerid/chunk.h"
#include "zorerid/crypto/argon2id.h"
#include "zorerid/io.h"

namespace {

using namespace zorerid;

class DiscardSink final : public ByteSink {
 public:
  Error write(std::span<const uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    total += bytes.size();
    return {};
  }
  std::size_t total = 0;
};

// Args: passes, memory KiB, lanes.
void BM_Argon2id(benchmark::State& state) {
  const std::vector<uint8_t> password{'c', 'o', 'r', 'r', 'e', 'c', 't'};
  const std::array<uint8_t, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const crypto::Argon2Cost cost{.t = static_cast<uint32_t>(state.range(0)),
                                .mKiB = static_cast<uint32_t>(state.range(1)),
                                .p = static_cast<uint32_t>(state.range(2))};
  std::array<uint8_t, 32> out{};
  for (auto _ : state) {
    if (Error e = crypto::Argon2id(password, salt, cost, out); !e.ok())
      state.SkipWithError(e.message().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  securemem::wipe(out);
}
BENCHMARK(BM_Argon2id)
    ->ArgNames({"t", "mKiB", "p"})
    ->Args({1, 65536, 1})
    ->Args({3, 65536, 4})
    ->Args({3, 262144, 4})  // the heaviest container DefaultLimits admit, at 4 lanes
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arg: chunk size. 4 MiB of plaintext decrypted into a sink that discards it.
void BM_PayloadStream(benchmark::State& state) {
  const auto chunkSize = static_cast<uint32_t>(state.range(0));
  std::array<uint8_t, 32> key{};
  key.fill(0x42);
  testsupport::TestingOnlyHeaderFields f;
  f.chunkSize = chunkSize;
  const auto header = testsupport::TestingOnlyMarshalHeader(f);
  const auto plain = testsupport::TestingOnlyPattern(4 << 20);
  const auto chunks = testsupport::TestingOnlySealChunks(key, header, plain,
                                                         testsupport::FinalChunkLayout::FlagLast);
  const auto payload = testsupport::TestingOnlyJoin({}, chunks);
  for (auto _ : state) {
    MemorySource src(payload);
    DiscardSink sink;
    if (Error e = decryptPayload(sink, src, key, chunkSize, f.noncePrefix, header); !e.ok()) {
      state.SkipWithError(e.message().c_str());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_PayloadStream)->ArgName("chunk")->Arg(65536)->Arg(1 << 20)->Arg(8 << 20);

std::string base64Text(std::size_t textBytes, bool url, bool wrapped) {
  auto container = testsupport::TestingOnlyMarshalHeader({});
  const auto body = testsupport::TestingOnlyPattern(textBytes / 4 * 3 - container.size() - 1);
  container.insert(container.end(), body.begin(), body.end());
  std::string text(base64EncodedLen(container.size()), '\0');
  base64Encode(container, std::span<char>(text));
  if (url) {
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::erase(text, '=');
  }
  if (!wrapped) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 64 * 2 + 2);
  for (std::size_t i = 0; i < text.size(); i += 64) out += text.substr(i, 64) + "\r\n";
  return out;
}

// Arg 0: standard padded Base64 in 64-column CRLF lines; arg 1: URL-safe
// unpadded on one line, decoded only by the last variant.
void BM_DecodeCiphertext(benchmark::State& state) {
  const bool url = state.range(0) == 1;
  const std::size_t target = (8 << 20) - 1024;
  std::string text = base64Text(url ? target : target / 66 * 64, url, !url);
  const std::vector<uint8_t> input(text.begin(), text.end());
  for (auto _ : state) {
    Result<SecretBytes> out = DecodeCiphertext(input);
    if (!out) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
  state.counters["input_MiB"] = static_cast<double>(input.size()) / (1 << 20);
}
BENCHMARK(BM_DecodeCiphertext)->ArgName("urlNoPad")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Armour-shaped text of just under 8 MiB that an armour decoder must refuse
// (or, for arg 4, decode) in one pass. Arg 0: nothing but BEGIN lines;
// 1: BEGIN lines that read as header lines of one another; 2: blocks whose
// end line is cut to "-----END" and blanks; 3: BEGIN lines each followed by a
// Base64 line and no end line; 4: one well-formed block.
std::string adversarialArmour(int shape) {
  const std::size_t target = (8 << 20) - 1024;
  const std::string unit = shape == 0   ? "-----BEGIN KAVRIN MESSAGE-----\n"
                           : shape == 1 ? "-----BEGIN KAVRIN:MESSAGE-----\n"
                           : shape == 2 ? "-----BEGIN KAVRIN MESSAGE-----\nAAAA\n-----END \t\r\n"
                                        : "-----BEGIN KAVRIN MESSAGE-----\nAAAA\n";
  if (shape == 4) {
    return "-----BEGIN KAVRIN MESSAGE-----\n" + base64Text(target / 66 * 64, false, true) +
           "-----END KAVRIN MESSAGE-----\n";
  }
  std::string text;
  text.reserve(target);
  while (text.size() + unit.size() <= target) text += unit;
  return text;
}

void BM_DecodeCiphertextArmourShapes(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const std::string text = adversarialArmour(shape);
  const std::vector<uint8_t> input(text.begin(), text.end());
  for (auto _ : state) {
    Result<SecretBytes> out = DecodeCiphertext(input);
    if (out.has_value() != (shape == 4)) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
  state.counters["input_MiB"] = static_cast<double>(input.size()) / (1 << 20);
}
BENCHMARK(BM_DecodeCiphertextArmourShapes)
    ->ArgName("shape")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
