#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds into build/.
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
# The release set: packages checked by lintian and installed into a minimal root.
packages+=(dpkg-dev lintian debootstrap)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Page tests: Node.js (the machine's own when present) and the pinned npm
# packages; the browser is Debian's chromium above, never a download.
if ! command -v npm >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nodejs npm
fi
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)

# The configuration we ship; warnings are errors in our own builds.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKAVRIN_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
