#!/usr/bin/env bash
# Argon2id in the cold regime: every derivation in a fresh process after the
# machine has been idle for a few seconds, ours (argon2id_bench --once) beside
# Debian's `argon2` command on the same parameters. Prints the median wall
# time of whole processes, the ratio, and our peak resident memory.
#
#   bash bench/argon2_cold.sh [path/to/argon2id_bench]
#   IDLE=5 RUNS=5 bash bench/argon2_cold.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench/argon2id_bench}
idle=${IDLE:-4}
runs=${RUNS:-5}
password='correct horse battery staple'
salt='0123456789abcdef'
costs=("3 262144 4" "3 262144 1" "1 65536 1" "6 131072 16" "3 262144 16")

command -v argon2 >/dev/null || { echo "Debian's argon2 command is missing (apt-get install argon2)" >&2; exit 1; }
[ -x "$bench" ] || { echo "no benchmark binary at $bench (cmake --build build)" >&2; exit 1; }

now_ns() { date +%s%N; }
median() { sort -n | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%.3f", m/1e9}'; }

# Wall nanoseconds of one command, run after `idle` seconds without load from us.
timed() {
  sleep "$idle"
  local t0 t1
  t0=$(now_ns)
  "$@" >/dev/null
  t1=$(now_ns)
  echo $((t1 - t0))
}

ours_once() { "$bench" --once ours "$1" "$2" "$3"; }
debian_once() { printf '%s' "$password" | argon2 "$salt" -id -t "$1" -k "$2" -p "$3" -l 32 -r; }

echo "cold: fresh process after ${idle} s idle, median of ${runs}; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %10s %14s %7s %22s\n' "t/m KiB/p" "ours" "argon2 (cmd)" "ratio" "ours peak RSS"
for cost in "${costs[@]}"; do
  read -r t m p <<<"$cost"
  ours=() debian=()
  for ((i = 0; i < runs; i++)); do
    ours+=("$(timed ours_once "$t" "$m" "$p")")
    debian+=("$(timed debian_once "$t" "$m" "$p")")
  done
  rss=$("$bench" --once ours "$t" "$m" "$p" | sed -n 's/.*peak RSS \([0-9]*\) KiB (m + \([0-9-]*\) KiB).*/\1 KiB (m+\2)/p')
  o=$(printf '%s\n' "${ours[@]}" | median)
  d=$(printf '%s\n' "${debian[@]}" | median)
  ratio=$(awk -v d="$d" -v o="$o" 'BEGIN { printf "%.2f", d / o }')
  printf '%-18s %8s s %12s s %6sx %22s\n' "t$t/m$m/p$p" "$o" "$d" "$ratio" "$rss"
done
