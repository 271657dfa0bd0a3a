#!/usr/bin/env bash
# Installs the Debian packages that building and running the program need
# (only those missing), then builds the shipped configuration into build/:
# the program and its desktop window, no tests or benchmarks
# (scripts/test.sh adds what they need).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config libssl-dev)
# The desktop window: WebKitGTK, software GL where there is no GPU, a font.
packages+=(libwebkit2gtk-4.1-dev libgl1-mesa-dri libegl-mesa0 fonts-dejavu-core)
# The page's first font family, as the desktop package installs it: without it
# the engine walks the whole fallback list for every size and weight.
packages+=(fonts-inter)
bash scripts/install-packages.sh "${packages[@]}"

# The configuration we ship; warnings are errors in our own builds.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKAVRIN_WERROR=ON -DKAVRIN_TESTS=OFF \
  -DKAVRIN_BENCH=OFF -DKAVRIN_LIBARGON2=OFF >/dev/null
cmake --build build -j"$(nproc)"
