#!/usr/bin/env bash
# Installs what the tests need beyond scripts/setup.sh (only what is missing):
# the test and benchmark libraries, the Argon2id oracle, the fuzzing compiler,
# the window's test tools, the page's browser and npm packages, and the
# release checks. scripts/test.sh runs it first.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config libssl-dev libargon2-dev argon2
          libgtest-dev libbenchmark-dev zlib1g-dev)
# The fuzz targets (scripts/fuzz.sh) need clang with libFuzzer.
packages+=(clang-19 libclang-rt-19-dev)
# The desktop window (WebKitGTK, software GL) and its tests under Xvfb.
packages+=(libwebkit2gtk-4.1-dev libgl1-mesa-dri libegl-mesa0 fonts-dejavu-core
           xvfb xauth webkit2gtk-driver python3)
# The page's tests in headless Chromium; the X clipboard read back in the window tests.
packages+=(chromium xclip)
# Real input for the window tests (the file chooser is driven by keyboard and mouse).
packages+=(xdotool)
# A slow container sealed by the memory test (AES-GCM; the key from argon2 above).
packages+=(python3-cryptography)
# The constant-time check (scripts/ct-check.sh) runs under valgrind's memcheck (which
# needs the C library's symbols).
packages+=(valgrind libc6-dbg)
# The release set: packages checked by lintian and installed into a minimal root;
# the Windows program signed with Authenticode.
packages+=(dpkg-dev lintian debootstrap osslsigncode)
bash scripts/install-packages.sh "${packages[@]}"

# Page tests: Node.js (the machine's own when present) and the pinned npm
# packages; the browser is Debian's chromium above, never a download.
if ! command -v npm >/dev/null; then
  bash scripts/install-packages.sh nodejs npm
fi
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
