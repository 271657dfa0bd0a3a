#!/usr/bin/env bash
# Runs every test: the shipped (Release) build and the desktop window under Xvfb, then
# AddressSanitizer + UndefinedBehaviorSanitizer over the whole suite, then
# ThreadSanitizer over the vault's, the bridge's, the call queue's, the page
# host's and the UI task queue's tests, then the Windows cross build and its tests under Wine
# (scripts/build-windows.sh --tests,
# scripts/test-windows.sh), then the fuzz targets (scripts/fuzz.sh), then the
# constant-time check under valgrind (scripts/ct-check.sh), then the release set: built
# twice and compared (scripts/check-reproducible.sh), lintian, and the packages installed
# (tests/packaging/install_test.py).
# Installs what the tests need first (scripts/setup-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/setup-tests.sh

echo "== tests (Release)"
# build/ of scripts/setup.sh, with the tests, the benchmarks and the Argon2id oracle added.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKAVRIN_WERROR=ON -DKAVRIN_TESTS=ON \
  -DKAVRIN_BENCH=ON -DKAVRIN_LIBARGON2=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== desktop window tests (Xvfb, WebKitWebDriver)"
xvfb-run -a -s "-screen 0 1280x800x24" python3 tests/desktop/e2e/window_test.py build
echo "== what the window leaves in memory (Xvfb, WebKitWebDriver)"
xvfb-run -a -s "-screen 0 1280x800x24" python3 tests/desktop/e2e/memory_test.py build
echo "== the page in the window (Xvfb, WebKitWebDriver)"
xvfb-run -a -s "-screen 0 1280x800x24" python3 tests/desktop/e2e/page_window_test.py build

echo "== page tests (headless Chromium)"
(cd tests/page && node --test --test-concurrency=1)

echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=ON \
  -DKAVRIN_SANITIZE=address,undefined -DKAVRIN_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== vault, bridge, call-queue, page-host and UI task queue tests (ThreadSanitizer)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=ON \
  -DKAVRIN_SANITIZE=thread -DKAVRIN_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target decapp_tests desktop_tests kavrin-dec
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure --no-tests=error \
  -j"$jobs" -R '^(Vault|Bridge|CallQueue|PageHost|UiTaskQueue)'
echo "== the Windows build (mingw-w64) and its tests under Wine"
bash scripts/build-windows.sh --tests
bash scripts/test-windows.sh
echo "== fuzz targets (libFuzzer, clang-19)"
bash scripts/fuzz.sh
echo "== constant-time check (valgrind memcheck, g++ 12 and clang 19)"
bash scripts/ct-check.sh
echo "== release set: reproducible, lintian, installed into a minimal Debian 12 root"
bash scripts/check-reproducible.sh build-repro
lintian --fail-on error build-repro/dist/*.deb
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# What the install rules lay out, per component, for the packages to be held to.
rm -rf build-install/layout
for component in cli desktop; do
  DESTDIR=$PWD/build-install/layout/$component cmake --install build --prefix /usr \
    --component "$component" >/dev/null
done
$sudo env KAVRIN_INSTALL_LAYOUT="$PWD/build-install/layout" python3 tests/packaging/install_test.py \
  build-repro/dist build-install
echo "== all tests passed"
