#!/usr/bin/env bash
# Tests the Windows build under Wine: the .exe imports Windows system DLLs
# only; the unit test programs run as Windows programs; the console dialogue
# of kavrin-dec.exe runs through a pseudo-terminal (the same end-to-end tests
# as on Linux, from build/tests/decapp_tests). Expects the Release tests of
# scripts/test.sh in build/ and scripts/build-windows.sh --tests to have run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exe=$root/build-win/kavrin-dec.exe

echo "== kavrin-dec.exe imports"
# Only DLLs that Windows itself protects from being planted beside the program:
# the Known DLLs (always mapped from System32), ntdll, and API sets, which the
# loader resolves itself.
allowed='^(kernel32|advapi32|user32|gdi32|gdiplus|shell32|shlwapi|shcore|ole32|oleaut32|combase|comdlg32|imm32|msctf|rpcrt4|sechost|setupapi|ws2_32|nsi|normaliz|wldap32|psapi|imagehlp|msvcrt|ntdll|(api|ext)-ms-win-[a-z0-9-]+)\.dll$'
bad=0
while read -r dll; do
  echo "  $dll"
  echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed" || { echo "  ^ not a DLL that Windows protects (Known DLLs, API sets)"; bad=1; }
done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ "$bad" -eq 0 ]

echo "== kavrin-dec.exe image: System32-only imports, manifest, version"
python3 - "$exe" <<'PY'
import struct, sys
pe = open(sys.argv[1], "rb").read()
opt = struct.unpack_from("<I", pe, 0x3C)[0] + 24
sections = opt + struct.unpack_from("<H", pe, opt - 4)[0]
def at(rva):  # file offset of an address in the image
    for i in range(struct.unpack_from("<H", pe, opt - 18)[0]):
        size, va, _, raw = struct.unpack_from("<IIII", pe, sections + 40 * i + 8)
        if va <= rva < va + size:
            return raw + rva - va
    sys.exit("address %#x is in no section" % rva)
def directory(k):
    return struct.unpack_from("<II", pe, opt + 112 + 8 * k)
rva, size = directory(10)  # load configuration
flags = struct.unpack_from("<H", pe, at(rva) + 78)[0] if size >= 80 else 0
print("  dependent-load flags %#x" % flags)
if flags != 0x800:
    sys.exit("  ^ imports are not limited to System32 (LOAD_LIBRARY_SEARCH_SYSTEM32)")
rva, size = directory(2)  # resources
data = pe[at(rva):at(rva) + size]
for needle in (b"PerMonitorV2", b"longPathAware", b"consoleAllocationPolicy", b"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",
               "OriginalFilename".encode("utf-16-le"), "kavrin-dec.exe".encode("utf-16-le")):
    if needle not in data:
        sys.exit("  ^ the resources lack %r" % needle)
print("  manifest and version information present")
PY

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

echo "== console modes under Wine, on a pseudo-terminal"
# Wine gives a program a console only when it starts on a terminal; these
# tests (skipped above) set and read that console's modes and screen buffer.
log=$(mktemp)
script -qefc "wine build-win/tests/decapp_tests.exe --gtest_brief=1 \
  --gtest_filter='WindowsConsoleModes.*' >'$log' 2>&1" /dev/null >/dev/null || { cat "$log"; exit 1; }
cat "$log"
if grep -q 'SKIPPED' "$log"; then echo "no console on the pseudo-terminal"; exit 1; fi
rm -f "$log"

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
# The wineserver above (and the desktop it started) has no display: a fresh one
# starts inside Xvfb, and the exit trap ends it.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
# First the window's own calls for a shown plaintext (the clipboard's secret
# formats; the display affinity, skipped where Wine does not take it), which
# need a window and so a display; the copy must not be skipped here.
xvfb-run -a -s "-screen 0 1280x800x24" \
  bash -c 'wineserver -p 2>/dev/null || true
    log=$(mktemp)  # a file, not a pipe: Wine'"'"'s own processes keep a pipe open
    wine build-win/tests/desktop_tests.exe --gtest_filter="SecretWindow.*" >"$log" 2>&1 || { cat "$log"; exit 1; }
    grep -E "^\[ *(OK|SKIPPED) *\]" "$log"
    if grep -q "SKIPPED.*TheCopy" "$log"; then echo "the clipboard test was skipped"; exit 1; fi
    rm -f "$log"
    python3 tests/windows/webview2_wine_test.py build-win tests/data/fixtures'
# --- end desktop window -------------------------------------------------------
