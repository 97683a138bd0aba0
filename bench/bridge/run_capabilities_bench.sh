#!/usr/bin/env bash
# Builds the x64 tree and runs the bridge benchmark in a program folder that
# holds the helper (also under the x86 helper's name, so the bridge starts it
# as its child) beside the virtual DSM. Usage: run_capabilities_bench.sh [rounds]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/paths.sh"
"$root/scripts/build.sh" x64 >/dev/null
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

tree="$build_root/x64"
folder="$build_root/bridge_bench"
rm -rf "$folder" && mkdir -p "$folder/work"
cp "$tree/bench/bridge/bridge_bench.exe" "$tree/src/apps/scanmule/scanmule_x64.exe" "$folder/"
cp "$tree/src/apps/scanmule/scanmule_x64.exe" "$folder/scanmule_x86.exe"
cp "$tree/virtual_twain/good/"* "$folder/"
printf '{"sources":[{"product_name":"Virtual Scanner","id":1}]}' >"$folder/scenario.json"

winpath() { echo "Z:${1//\//\\}"; }
cd "$folder"
VIRTUAL_TWAIN_SCENARIO=$(winpath "$folder/scenario.json") \
VEXO_TWAIN_WORK_DIR=$(winpath "$folder/work") \
VEXO_SCANMULE_MODE= \
  "$root/scripts/wine-run" "$folder/bridge_bench.exe" "${1:-50}"
