#!/usr/bin/env bash
# Builds OpenSSL's libcrypto for 64-bit Windows (mingw-w64) from the OpenSSL
# source tree SRC, in the folder BUILD, and puts the static library and its
# headers into PREFIX/lib and PREFIX/include.
#
#   bash scripts/mingw-libcrypto.sh SRC BUILD PREFIX
#
# The library depends on the source alone, not on where it is built or when:
# - no-dso and no-module: it can load no code (no provider or engine module);
# - the install prefix and OPENSSLDIR compiled into it are one fixed folder
#   that no build machine has, not the build folder (the program asks libcrypto
#   to read no configuration file, so nothing reads that folder; it only keeps
#   every build folder out of the .exe);
# - sources are named relative to BUILD (OpenSSL does so for a build outside
#   the source tree): SRC and BUILD placed alike (.cache/src/openssl and
#   .cache/openssl-build) give the same names in any folder;
# - the "built on" date is the source package's own (debian/changelog), not
#   the time of the build.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: scripts/mingw-libcrypto.sh SRC BUILD PREFIX" >&2; exit 2; }
src=$(realpath "$1")
build=$(realpath -m "$2")
prefix=$(realpath -m "$3")
jobs=$(nproc)
fixed_dir=/kavrin-dec-has-no-openssl-dir

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp)
rm -rf "$build" && mkdir -p "$build"
# The compiler's warnings about OpenSSL's code are kept in BUILD/build.log, shown on failure.
(cd "$build" &&
  "$src/Configure" mingw64 no-shared no-tests no-module no-engine no-dso \
    --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix \
    --prefix="$fixed_dir" --openssldir="$fixed_dir" --libdir=lib &&
  # Two goals on one make command line are built at the same time, so the library's
  # objects could be compiled before the generated headers exist; generate first.
  make -s -j"$jobs" build_generated &&
  make -s -j"$jobs" libcrypto.a) >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; echo "libcrypto: the build failed ($build/build.log)" >&2; exit 1; }
if grep -aq -e "$build" -e "$src" "$build/libcrypto.a"; then
  echo "$build/libcrypto.a names the build or source folder" >&2
  exit 1
fi
rm -rf "$prefix/include/openssl" && mkdir -p "$prefix/lib" "$prefix/include/openssl"
cp "$src/include/openssl/"*.h "$prefix/include/openssl/"
cp "$build/include/openssl/"*.h "$prefix/include/openssl/"
cp "$build/libcrypto.a" "$prefix/lib/"
