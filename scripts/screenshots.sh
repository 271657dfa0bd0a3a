#!/usr/bin/env bash
# Saves screenshots of the real window under a virtual display: dark Chinese
# idle, light English with a decrypted plaintext, Arabic right to left.
#   bash scripts/screenshots.sh [build dir] [output folder]
# Expects scripts/setup.sh and scripts/setup-tests.sh to have run. Installs the fonts the page's texts
# need when they are missing (Chinese, and symbols such as the stopwatch).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh fonts-noto-cjk fonts-noto-color-emoji
build="${1:-build}"
exec xvfb-run -a -s "-screen 0 1280x900x24" python3 tests/desktop/e2e/screenshots.py "$build" "${2:-$build/screenshots}"
