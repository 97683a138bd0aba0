#!/usr/bin/env bash
# Builds the x64 tree and runs the page benchmark (bench/pages/page_bench.cpp).
# Usage: run_pages_bench.sh [pages (4)] [rounds (3)]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/paths.sh"
"$root/scripts/build.sh" x64 >/dev/null
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
"$root/scripts/wine-run" "$build_root/x64/bench/pages/page_bench.exe" "${1:-4}" "${2:-3}"
