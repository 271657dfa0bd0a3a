#!/usr/bin/env bash
# Tests the Windows build under Wine: the .exe imports Windows system DLLs
# only; the unit test programs run as Windows programs; the console dialogue
# of kavrin-dec.exe runs through a pseudo-terminal (the same end-to-end tests
# as on Linux, from build/tests/decapp_tests). Expects scripts/setup.sh and
# scripts/build-windows.sh --tests to have run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exe=$root/build-win/kavrin-dec.exe

echo "== kavrin-dec.exe imports"
allowed='^(kernel32|advapi32|user32|gdi32|shell32|ole32|ws2_32|crypt32|bcrypt|msvcrt|ucrtbase|ntdll|psapi|shlwapi|api-ms-win-[a-z0-9-]+)\.dll$'
bad=0
while read -r dll; do
  echo "  $dll"
  echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed" || { echo "  ^ not a Windows system DLL"; bad=1; }
done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ "$bad" -eq 0 ]

# A private Wine prefix and one wineserver for the whole run: without it every
# process would start (and stop) a server of its own.
export WINEPREFIX=$root/.cache/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
wineserver -p 2>/dev/null || true  # or one is already running
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit >/dev/null 2>&1 || true  # the first start sets the prefix up

echo "== unit tests under Wine"
ctest --test-dir build-win --output-on-failure --no-tests=error

echo "== console end to end under Wine"
# Every decryption through the console (each fixture of the manifest, pastes,
# the longest password, Ctrl+C clearing), the flags and the refusal of
# redirected output. Left out, as they concern POSIX only: the quit, hang-up
# and stop signals; hiding -c text from the process list (Windows keeps its
# own copy of the command line); symbolic links, FIFOs and errno texts of the
# file checks; the terminal's own line discipline at the prompts.
KAVRIN_DEC_UNDER_TEST=$root/tests/windows/kavrin-dec-wine.sh KAVRIN_WINDOWS_EXE=$exe \
  build/tests/decapp_tests --gtest_brief=1 \
  --gtest_filter='DecryptE2E.*:CliE2E.RedirectedOutputIsRefusedBeforeAnyPrompt:CliE2E.FlagOutcomesAndExitStatus-DecryptE2E.QuitHangUpAndStopEndTheDisplayAsCtrlCDoes:DecryptE2E.TextGivenWithDashCLeavesTheProcessList'

# --- the desktop window (WebView2) under Wine ---------------------------------
# No WebView2 runtime runs under Wine: without the loader, and with a loader
# that finds no runtime, the program names what is missing and exits 1; with
# the stand-in runtime (build-win/standin/WebView2Loader.dll) the shell's
# requests, the page's calls and the shutdown order are checked (its window
# needs a display: Xvfb).
echo "== the desktop window under Wine (no runtime; the stand-in runtime)"
xvfb-run -a -s "-screen 0 1280x800x24" python3 tests/windows/webview2_wine_test.py build-win tests/data/fixtures
# --- end desktop window -------------------------------------------------------
