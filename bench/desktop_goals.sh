#!/usr/bin/env bash
# The desktop window's goals under a virtual display; see desktop_goals.py.
#   bash bench/desktop_goals.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/desktop_goals.py "${1:-build}" "${2:-5}"
