#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs the whole test suite.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/wine-env.sh"
build_root=${BUILD_ROOT:-$root/build}
case "$build_root" in /*) ;; *) build_root="$root/$build_root" ;; esac

"$here/setup.sh"
"$here/build.sh" x86 x64 native
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

status=0
for preset in x86 x64 native; do
  echo "== tests: $preset"
  ctest --test-dir "$build_root/$preset" --output-on-failure -j "$(nproc)" || status=1
done
exit $status
