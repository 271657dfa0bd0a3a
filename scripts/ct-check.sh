#!/usr/bin/env bash
# The constant-time check: builds the harness of tests/ct (the shipped Release
# flags plus debug information) with g++ 12 and with clang 19, then for each:
#  - disassembles the ML-KEM, X-Wing, HPKE, hash, Base64 and Argon2id objects and fails
#    on a division instruction other than the public ones named below
#    (memcheck does not see what a division's timing depends on);
#  - runs every case under valgrind's memcheck, which fails on a conditional
#    jump or memory address that depends on a marked secret;
#  - runs the self-test, which must fail (a secret table index and branch), and
#    all cases with nothing marked, which must report nothing;
#  - reports the plaintext checks (UTF-8, control characters), which branch on
#    the plaintext by their nature: a report, not a gate.
# Usage: scripts/ct-check.sh [gcc|clang]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CT_JOBS:-$(nproc)}
supp=tests/ct/openssl.supp
# DWARF 4: this valgrind (3.19) cannot read clang 19's DWARF 5.
debug="-g -gdwarf-4"
valgrind=(valgrind -q --error-exitcode=1 --track-origins=yes --suppressions="$supp")

# Objects whose every division is checked, and the divisions allowed in them
# ("object: function", as objdump names it, glob patterns): each has only
# public operands. Argon2id's segment filling divides the reference index
# (from public counters in its first half, declassified in its second) by the
# lane count and length; its set-up divides the public cost, its threads
# the lane count and the memory's size.
checked_objects=(crypto/mlkem768 crypto/xwing crypto/hpke crypto/hashes crypto/blake2b base64
                 crypto/argon2id_core crypto/argon2_blamka_portable crypto/argon2_blamka_avx2)
allowed_divisions=(
  "crypto/argon2_blamka_*: *fillLaneGroup<*"
  "crypto/argon2_blamka_*: *fillSegments*"
  "crypto/argon2id_core: zorerid::crypto::Argon2idHash(*"
  "crypto/argon2id_core: *fillShare(*"
  "crypto/argon2id_core: *fillFoldAndWipe(*"
  "crypto/argon2id_core: *helpShare(*"
)

divisions() {  # prints object: function: instruction for every integer division
  local dir=$1 obj
  for obj in "${checked_objects[@]}"; do
    local file=$dir/CMakeFiles/zorerid.dir/src/zorerid/$obj.cpp.o
    [ -f "$file" ] || { echo "no object $file" >&2; return 1; }
    objdump -d -C --no-show-raw-insn "$file" |
      awk -v o="$obj" '/^[0-9a-f]+ <.*>:$/ { f = substr($0, index($0, "<") + 1); sub(/>:$/, "", f) }
                       $2 ~ /^i?div[bwlq]?$/ { print o ": " f ": " $2 " " $3 }'
  done
}

check() {
  local name=$1 cxx=$2 cc=$3 werror=$4 dir=build-ct-$1
  echo "== constant-time check ($name: $cxx)"
  local t0=$SECONDS
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$debug" -DCMAKE_C_FLAGS="$debug" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DKAVRIN_CT_CHECK=ON -DKAVRIN_WERROR="$werror" \
    -DKAVRIN_TESTS=OFF -DKAVRIN_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" --target ct_check >"$dir/build.log" 2>&1 || {
    cat "$dir/build.log"
    return 1
  }

  local found allowed line bad=0 public=0
  found=$(divisions "$dir")
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    allowed=0
    for a in "${allowed_divisions[@]}"; do
      # shellcheck disable=SC2053  # the entries are patterns
      [[ "$line" == $a ]] && allowed=1
    done
    if ((allowed)); then
      public=$((public + 1))
    else
      echo "division on possibly secret operands: $line"
      bad=1
    fi
  done <<<"$found"
  ((!bad)) || { echo "FAIL: division outside the named public ones ($name)"; return 1; }
  echo "divisions: none outside the $public named public ones"

  local harness=$dir/tests/ct/ct_check c
  local cases
  mapfile -t cases < <("$harness" --list)
  for c in "${cases[@]}"; do
    case $c in plaintext-checks | self-test) continue ;; esac
    if ! "${valgrind[@]}" "$harness" "$c"; then
      echo "FAIL: $c ($name)"
      return 1
    fi
  done

  if "${valgrind[@]}" "$harness" self-test 2>"$dir/self-test.log"; then
    echo "FAIL: the self-test's secret index and branch went unseen ($name)"
    return 1
  fi
  if ! grep -A1 "Use of uninitialised value" "$dir/self-test.log" | grep -q leakyIndex ||
    ! grep -A1 "Conditional jump" "$dir/self-test.log" | grep -q leakyBranch; then
    cat "$dir/self-test.log"
    echo "FAIL: the self-test's secret index or secret branch went unseen ($name)"
    return 1
  fi

  # One process per case: the vault scrubs the dead stack below it, which
  # memcheck counts as writes below the stack pointer once earlier cases have
  # made the stack deep.
  for c in "${cases[@]}"; do
    if ! "${valgrind[@]}" "$harness" --unmarked "$c"; then
      echo "FAIL: memcheck reports errors in $c with nothing marked ($name)"
      return 1
    fi
  done

  local report
  report=$(valgrind --track-origins=yes --suppressions="$supp" "$harness" --report \
    plaintext-checks 2>&1 | grep -c "depends on uninitialised\|Use of uninitialised" || true)
  echo "report (not a gate): the plaintext checks branch on plaintext: $report memcheck reports ($name)"
  echo "ok: $name, $((SECONDS - t0)) s"
}

compilers=("$@")
((${#compilers[@]})) || compilers=(gcc clang)
for c in "${compilers[@]}"; do
  case $c in
    gcc) check gcc g++-12 gcc-12 ON ;;
    # Warnings as errors are the project's GCC build; clang warns on fields
    # only the Windows build uses.
    clang) check clang clang++-19 clang-19 OFF ;;
    *) echo "unknown compiler $c" >&2; exit 2 ;;
  esac
done
