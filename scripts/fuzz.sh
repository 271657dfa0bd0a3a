#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 (AddressSanitizer + UndefinedBehavior-
# Sanitizer) into build-fuzz/, replays every seed corpus (crash inputs found once
# included), then fuzzes each target for a bounded time. Any finding fails.
#   FUZZ_SECONDS=30 (per target; 0 replays only)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 \
  -DCMAKE_CXX_COMPILER=clang++-19 -DKAVRIN_FUZZ=ON -DKAVRIN_TESTS=OFF -DKAVRIN_BENCH=OFF \
  -DKAVRIN_WERROR=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_targets

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Named stack frames in the reports, when a symbolizer is installed.
if symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer); then
  ASAN_OPTIONS+=:external_symbolizer_path=$symbolizer
  UBSAN_OPTIONS+=:external_symbolizer_path=$symbolizer
fi
targets=()
for src in tests/fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done

# Replays run the corpus files themselves; the runs below mutate a scratch copy, so
# the repository's corpora only change by hand.
for t in "${targets[@]}"; do
  corpus=tests/fuzz/${t%_fuzz}_corpus
  echo "== replay $t ($(ls "$corpus" | wc -l) inputs)"
  build-fuzz/tests/fuzz/"$t" -rss_limit_mb=2048 -timeout=10 "$corpus"/* >/dev/null 2>build-fuzz/"$t".log ||
    { cat build-fuzz/"$t".log; echo "!! $t failed on its corpus"; exit 1; }
done

if ((seconds > 0)); then
  for t in "${targets[@]}"; do
    corpus=tests/fuzz/${t%_fuzz}_corpus
    work=build-fuzz/corpus/$t
    artifacts=build-fuzz/findings/$t/
    mkdir -p "$work" "$artifacts"
    echo "== fuzz $t (${seconds}s)"
    build-fuzz/tests/fuzz/"$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$corpus" \
      >build-fuzz/"$t".log 2>&1 ||
      { tail -n 60 build-fuzz/"$t".log; echo "!! $t found a fault; input in $artifacts"; exit 1; }
    grep -E '^stat::number_of_executed_units' build-fuzz/"$t".log || true
  done
fi
echo "== fuzzing found nothing"
