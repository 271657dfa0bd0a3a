// The vault's own cost around the engine: the 4 MiB buffer allocated and
// wiped on every attempt, classification, the Base64 preview and the display
// copy. Containers use the smallest Argon2id cost so the engine's key
// derivation does not dominate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "decapp/vault.h"
#include "support/sealer.h"
#include "zorerid/limits.h"

namespace {

const std::vector<uint8_t> kPassword{'b', 'e', 'n', 'c', 'h'};

std::vector<uint8_t> seal(const std::vector<uint8_t>& plain) {
  testsupport::TestingOnlyPassphraseSetup setup;
  setup.password = kPassword;
  setup.memoryKiB = 8;
  setup.time = 1;
  setup.chunkSize = 1048576;
  return testsupport::TestingOnlySealPassphrase(setup, plain);
}

// Arg 0: plaintext bytes; arg 1: 1 for binary data (preview), 0 for text.
void BM_VaultDecrypt(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<uint8_t> plain(n, 'a');
  if (state.range(1) != 0) plain = testsupport::TestingOnlyPattern(n, 1);
  if (state.range(1) != 0 && n > 0) plain[0] = 0;
  const auto container = seal(plain);
  auto vault = decapp::NewVault(std::chrono::seconds(10), zorerid::DefaultLimits());
  for (auto _ : state) {
    auto r = vault->Decrypt(container, kPassword);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->display.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_VaultDecrypt)
    ->Args({16, 0})
    ->Args({4194304, 0})
    ->Args({3146451, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
