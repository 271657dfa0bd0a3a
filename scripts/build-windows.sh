#!/usr/bin/env bash
# Cross-builds the 64-bit Windows program into build-win/kavrin-dec.exe (and,
# with --tests, the test programs and the Argon2id benchmark; with --deps, only
# the target's libcrypto and the WebView2 SDK that the build uses) with Debian's
# mingw-w64. Installs the Debian packages it needs (only those missing) and
# builds the target's libraries once into .cache/mingw64: OpenSSL's libcrypto
# from Debian's own source package, fetched through a private source list so
# the system's apt configuration stays as it is; GoogleTest from Debian's
# source package of it; Google Benchmark from Debian's source package.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=$root/.cache
prefix=$cache/mingw64
jobs=$(nproc)
with_tests=OFF
deps_only=0
case ${1:-} in
  --tests) with_tests=ON ;;
  --deps) deps_only=1 ;;
  "") ;;
  *) echo "usage: scripts/build-windows.sh [--tests | --deps]" >&2; exit 2 ;;
esac

packages=(cmake make perl dpkg-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev libz-mingw-w64-dev googletest wine wine64 python3)
bash scripts/install-packages.sh "${packages[@]}"

# Debian source packages, through a private list of source archives.
apt_src=$cache/apt-src
apt_opts=(-o "Dir::Etc::SourceList=$apt_src/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$apt_src/lists" -o "Dir::Cache=$apt_src/cache")
fetch_source() {  # name; leaves the unpacked tree in .cache/src/<name>
  local name=$1
  [ -d "$cache/src/$name" ] && return 0
  if [ ! -f "$apt_src/updated" ]; then
    mkdir -p "$apt_src/lists/partial" "$apt_src/cache/archives/partial"
    . /etc/os-release
    local key=/usr/share/keyrings/debian-archive-keyring.gpg
    cat >"$apt_src/sources.list" <<EOF
deb-src [signed-by=$key] http://deb.debian.org/debian $VERSION_CODENAME main
deb-src [signed-by=$key] http://deb.debian.org/debian $VERSION_CODENAME-updates main
deb-src [signed-by=$key] http://deb.debian.org/debian-security $VERSION_CODENAME-security main
EOF
    apt-get "${apt_opts[@]}" update -q
    touch "$apt_src/updated"
  fi
  mkdir -p "$cache/src/dl-$name"
  # Newest first; a version whose files the archive no longer holds is skipped.
  local v
  for v in $(apt-cache "${apt_opts[@]}" showsrc "$name" | sed -n 's/^Version: //p' | sort -rV); do
    rm -rf "$cache/src/dl-$name"/*
    if (cd "$cache/src/dl-$name" && apt-get "${apt_opts[@]}" source -q --download-only "$name=$v"); then
      (cd "$cache/src/dl-$name" && dpkg-source -x ./*.dsc "$cache/src/$name" >/dev/null)
      echo "$name $v" >"$cache/src/$name.version"
      return 0
    fi
  done
  echo "cannot fetch the source of $name" >&2
  return 1
}

# libcrypto, rebuilt when its source or the way it is built has changed.
fetch_source openssl
libcrypto_stamp="$(cat "$cache/src/openssl.version") $(sha256sum <"$root/scripts/mingw-libcrypto.sh")"
if [ ! -f "$prefix/lib/libcrypto.a" ] || [ "$(cat "$prefix/lib/libcrypto.stamp" 2>/dev/null)" != "$libcrypto_stamp" ]; then
  bash "$root/scripts/mingw-libcrypto.sh" "$cache/src/openssl" "$cache/openssl-build" "$prefix"
  echo "$libcrypto_stamp" >"$prefix/lib/libcrypto.stamp"
fi

# --- WebView2 SDK (the desktop window) -------------------------------------
# The Microsoft.Web.WebView2 NuGet package, restored by dotnet into
# .cache/nuget through a project that only downloads it, and checked against
# the SHA-512 kept in cmake/webview2.sha512. Taken from it: WebView2.h, the
# target version of WebView2EnvironmentOptions.h, and the x64 loader DLL
# (shipped beside the .exe). Made beside them: a forwarding EventToken.h
# (mingw-w64 ships eventtoken.h) and WebView2Uuids.h, which declares each
# interface's id for __uuidof.
wv2_version=1.0.4314.35
wv2_pkg=$cache/nuget/microsoft.web.webview2/$wv2_version
wv2=$cache/webview2-$wv2_version
if [ ! -f "$wv2/include/WebView2Uuids.h" ]; then
  if ! command -v dotnet >/dev/null; then
    echo "The Windows build needs the WebView2 SDK from NuGet: install the .NET SDK (the dotnet command) and run this again." >&2
    exit 1
  fi
  mkdir -p "$cache/nuget-restore"
  framework=net$(dotnet --version | cut -d. -f1-2)
  printf '%s\n' '<Project Sdk="Microsoft.NET.Sdk">' \
    "  <PropertyGroup><TargetFramework>$framework</TargetFramework></PropertyGroup>" \
    "  <ItemGroup><PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[$wv2_version]\" /></ItemGroup>" \
    '</Project>' >"$cache/nuget-restore/webview2.csproj"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet restore "$cache/nuget-restore/webview2.csproj" --packages "$cache/nuget" -v quiet >/dev/null
  want=$(cat "$root/cmake/webview2.sha512")
  got=$(sha512sum "$wv2_pkg/microsoft.web.webview2.$wv2_version.nupkg" | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    echo "Microsoft.Web.WebView2 $wv2_version: SHA-512 $got is not the expected $want" >&2
    exit 1
  fi
  rm -rf "$wv2" && mkdir -p "$wv2/include" "$wv2/x64"
  cp "$wv2_pkg/build/native/include/WebView2.h" "$wv2/include/"
  cp "$wv2_pkg/build/native/x64/WebView2Loader.dll" "$wv2/x64/"
  echo '#include <eventtoken.h>' >"$wv2/include/EventToken.h"
  {
    echo '// Made from the WebView2 SDK: its target version and the interface ids for __uuidof.'
    echo '#pragma once'
    sed -n 's/^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION \(L".*"\)/#define KAVRIN_WEBVIEW2_TARGET_VERSION \1/p' \
      "$wv2_pkg/build/native/include/WebView2EnvironmentOptions.h"
    awk '/MIDL_INTERFACE\("/ { match($0, /"[^"]+"/); id = substr($0, RSTART + 1, RLENGTH - 2); next }
         id != "" { split(id, p, "-");
                    printf "__CRT_UUID_DECL(%s, 0x%s, 0x%s, 0x%s, 0x%s, 0x%s, 0x%s, 0x%s, 0x%s, 0x%s, 0x%s, 0x%s)\n",
                      $1, p[1], p[2], p[3], substr(p[4], 1, 2), substr(p[4], 3, 2),
                      substr(p[5], 1, 2), substr(p[5], 3, 2), substr(p[5], 5, 2),
                      substr(p[5], 7, 2), substr(p[5], 9, 2), substr(p[5], 11, 2); id = "" }' \
      "$wv2/include/WebView2.h"
  } >"$wv2/include/WebView2Uuids.h.tmp"
  mv "$wv2/include/WebView2Uuids.h.tmp" "$wv2/include/WebView2Uuids.h"
fi
# --- end WebView2 SDK -------------------------------------------------------
((deps_only)) && exit 0

toolchain=$root/cmake/mingw-w64-x86_64.cmake
cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKAVRIN_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
       -DCMAKE_INSTALL_PREFIX="$prefix")
if [ "$with_tests" = ON ]; then
  if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$cache/gtest-build" "${cross[@]}" -DBUILD_GMOCK=OFF >/dev/null
    cmake --build "$cache/gtest-build" -j"$jobs" --target install >/dev/null
  fi
  if [ ! -f "$prefix/lib/cmake/benchmark/benchmarkConfig.cmake" ]; then
    fetch_source benchmark
    cmake -S "$cache/src/benchmark" -B "$cache/benchmark-build" "${cross[@]}" \
      -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
      -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DGIT_VERSION=0.0.0 >/dev/null
    cmake --build "$cache/benchmark-build" -j"$jobs" --target install >/dev/null
  fi
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKAVRIN_WIN_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_TESTS="$with_tests" -DKAVRIN_BENCH="$with_tests" \
  -DKAVRIN_WERROR="$with_tests" -DKAVRIN_WEBVIEW2_DIR="$wv2" "${launcher[@]}" >/dev/null
if [ "$with_tests" = ON ]; then
  cmake --build build-win -j"$jobs"
else
  cmake --build build-win -j"$jobs" --target kavrin-dec
fi
echo "built build-win/kavrin-dec.exe (and WebView2Loader.dll beside it)"
