// Argon2id: ours against Debian's libargon2 on the container-sized costs, in
// the warm regime (each timed run follows an untimed one of the same size),
// printed as medians with the ratio to libargon2.
//
//   argon2id_bench                      the table (Google Benchmark flags apply)
//   argon2id_bench --explore            also instruction sets, threads, interleaving
//   argon2id_bench --once ours|libargon2 T M P
//                                       one derivation in this fresh process (for
//                                       bench/argon2_cold.sh): seconds and peak RSS
#include <benchmark/benchmark.h>
#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/crypto/testing_only.h"
#include "zorerid/crypto/argon2id.h"
#include "zorerid/crypto/argon2id_core.h"

namespace {

using zorerid::crypto::Argon2Cost;
using zorerid::crypto::Argon2Simd;
using zorerid::crypto::Argon2Tuning;

// The terminating NUL is part of this array, so derive() passes sizeof - 1: 28 bytes, not 29.
const uint8_t kPassword[] = "correct horse battery staple";
const uint8_t kSalt[16] = {0x5a, 0x17, 0x3c, 0x99, 0x01, 0xfe, 0x42, 0x00,
                           0x7d, 0x8e, 0x13, 0x66, 0xc4, 0x2b, 0x90, 0x0f};

// Fields are passes, memory in KiB and lanes, so {3, 262144, 4} is three passes over 256 MiB in
// four lanes. main() walks this list once to register runs and again to print rows, and costName()
// ties the two together.
constexpr Argon2Cost kCosts[] = {
    {3, 262144, 4}, {3, 262144, 1}, {1, 65536, 1}, {6, 131072, 16}, {3, 262144, 16},
};

// Runs one derivation and reports whether it succeeded, printing the error to stderr if not. Only
// the exact name "libargon2" selects that library; other names run ours. The tuning reaches ours
// alone, so it has no effect on a libargon2 run.
bool derive(const std::string& impl, const Argon2Cost& cost, const Argon2Tuning& tuning = {}) {
  std::array<uint8_t, 32> out{};
  std::span<const uint8_t> pw(kPassword, sizeof kPassword - 1);
#if KAVRIN_HAVE_LIBARGON2
  const auto e = impl == "libargon2"
                     ? zorerid::crypto::Argon2idLibargon2(pw, kSalt, cost, out)
                     : zorerid::crypto::Argon2idHash({pw, kSalt, {}, {}}, cost, out, tuning);
#else
  // Without the library, asking for it yields an error, so --once libargon2 exits with 1 instead
  // of timing our code under the wrong name.
  const auto e = impl == "libargon2"
                     ? zorerid::Error::plain("libargon2 is not built for this target")
                     : zorerid::crypto::Argon2idHash({pw, kSalt, {}, {}}, cost, out, tuning);
#endif
  if (!e.ok()) std::fprintf(stderr, "%s: %s\n", impl.c_str(), e.message().c_str());
  // Keeps the optimiser from dropping a derivation whose output nobody reads.
  benchmark::DoNotOptimize(out);
  return e.ok();
}

// Called afresh for each repetition, so each timed derivation has its own untimed one before it:
// seven repetitions of one iteration make 14 derivations. The warm-up's result is ignored because
// the timed call repeats the same inputs and reports a failure itself.
void warmRun(benchmark::State& state, std::string impl, Argon2Cost cost, Argon2Tuning tuning) {
  derive(impl, cost, tuning);  // untimed: the timed run follows one of the same size
  for (auto _ : state) {
    if (!derive(impl, cost, tuning)) state.SkipWithError("derivation failed");
  }
}

// Builds names such as t3/m262144/p4. They serve as benchmark names and as keys into the medians,
// so registration and lookup must both use this function.
std::string costName(const Argon2Cost& c) {
  std::string name = "t";
  name += std::to_string(c.t);
  name += "/m";
  name += std::to_string(c.mKiB);
  name += "/p";
  name += std::to_string(c.p);
  return name;
}

void registerRun(const std::string& name, const std::string& impl, const Argon2Cost& cost,
                 const Argon2Tuning& tuning = {}) {
  benchmark::RegisterBenchmark(name.c_str(), warmRun, impl, cost, tuning)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true);
}

// Collects the medians so the ratios can be printed after the run.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so redirected output carries no escape codes.
  MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // function_name is the name given to registerRun(), without the suffixes the library adds
      // for iterations and repetitions, so main() can look it up directly. The adjusted time is in
      // the unit set there, milliseconds.
      if (r.aggregate_name == "median") medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;  // milliseconds
};

// The 1-, 5- and 15-minute load averages: the machine is shared, so every
// table says how busy it was.
std::string loadAverage() {
  double l[3] = {0, 0, 0};
#if defined(_WIN32)
  return "?";  // Windows keeps no load average
#else
  // getloadavg returns how many samples it filled in; fewer than three counts as unknown.
  if (getloadavg(l, 3) != 3) return "?";
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return buf;
}

int runOnce(int argc, char** argv) {
  // Six counts the program name and --once too, as in: argon2id_bench --once ours 3 262144 4. Exit
  // status is 2 for bad usage, 1 for a failed derivation and 0 otherwise.
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s --once ours|libargon2 T M P\n", argv[0]);
    return 2;
  }
  const std::string impl = argv[2];
  const Argon2Cost cost{static_cast<uint32_t>(std::atoi(argv[3])),
                        static_cast<uint32_t>(std::atoi(argv[4])),
                        static_cast<uint32_t>(std::atoi(argv[5]))};
  // No warm-up here: the first-touch cost of the memory belongs to the figure.
  const auto start = std::chrono::steady_clock::now();
  const bool ok = derive(impl, cost);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  const long peakKiB = static_cast<long>(pmc.PeakWorkingSetSize / 1024);
#else
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB already, so it needs no scaling.
  const long peakKiB = ru.ru_maxrss;
#endif
  // The last figure is what the process used beyond the Argon2 memory: a peak of 270000 KiB at m =
  // 262144 prints m + 7856. Both operands are signed, so a peak below m prints as negative instead
  // of wrapping.
  std::printf("%s %s: %.3f s, peak RSS %ld KiB (m + %ld KiB)\n", impl.c_str(),
              costName(cost).c_str(), took.count(), peakKiB,
              peakKiB - static_cast<long>(cost.mKiB));
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--once") == 0) return runOnce(argc, argv);
  bool explore = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // --explore is taken out here, so Google Benchmark receives just the program name and the
    // remaining arguments.
    if (std::strcmp(argv[i], "--explore") == 0) {
      explore = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());

  for (const auto& cost : kCosts) {
#if KAVRIN_HAVE_LIBARGON2
    registerRun("libargon2/" + costName(cost), "libargon2", cost);
#endif
    registerRun("ours/" + costName(cost), "ours", cost);
  }
  if (explore) {
    for (const auto& cost :
         {Argon2Cost{3, 262144, 4}, Argon2Cost{3, 262144, 1}, Argon2Cost{3, 262144, 16}}) {
      for (auto simd : {Argon2Simd::Portable, Argon2Simd::Avx2, Argon2Simd::Avx512}) {
        if (!zorerid::crypto::Argon2SimdSupported(simd)) continue;
        for (uint32_t threads : {1u, 2u}) {
          for (uint32_t interleave : {1u, 2u, 4u}) {
            // Threads share the lanes, and a thread cannot interleave more lanes than its share.
            // With p = 4 and two threads the share is 2, so interleave 4 is skipped; with p = 1
            // only one thread without interleaving remains.
            if (threads > cost.p || interleave > cost.p / threads) continue;
            registerRun("explore/" + costName(cost) + "/" + zorerid::crypto::Argon2SimdName(simd) +
                            "/threads" + std::to_string(threads) + "/interleave" +
                            std::to_string(interleave),
                        "ours", cost, {simd, threads, interleave});
          }
        }
      }
    }
  }

  // Sampled before the runs, since they raise the load themselves.
  const std::string loadBefore = loadAverage();
  benchmark::Initialize(&n, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nArgon2id, warm, medians (compression: %s; load average before: %s, after: %s)\n",
              zorerid::crypto::Argon2SimdName(zorerid::crypto::Argon2SimdBest()),
              loadBefore.c_str(), loadAverage().c_str());
  std::printf("%-18s %12s %12s %8s\n", "t/m KiB/p", "libargon2", "ours", "ratio");
  for (const auto& cost : kCosts) {
    const auto lib = reporter.medians.find("libargon2/" + costName(cost));
    const auto ours = reporter.medians.find("ours/" + costName(cost));
    // A benchmark filter can leave a cost unmeasured; without our median there is no row, and
    // without libargon2's the row shows a dash and no ratio.
    if (ours == reporter.medians.end()) continue;
    if (lib == reporter.medians.end()) {
      std::printf("%-18s %12s %9.1f ms\n", costName(cost).c_str(), "-", ours->second);
      continue;
    }
    // The ratio is libargon2's time over ours, so above 1 means ours is faster: 600 ms against 400
    // ms prints 1.50x.
    std::printf("%-18s %9.1f ms %9.1f ms %7.2fx\n", costName(cost).c_str(), lib->second,
                ours->second, lib->second / ours->second);
  }
  return 0;
}
