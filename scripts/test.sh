#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs the whole test suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"

"$here/setup.sh"
"$here/build.sh" x86 x64 native
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

presets=(x64 native)
# The x86 tree is always built; its tests need a kernel that runs 32-bit
# programs (Wine's 32-bit loader is itself a 32-bit Linux program).
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  presets=(x86 "${presets[@]}")
else
  echo "== tests: x86 skipped: this machine cannot run 32-bit programs (no ia32 emulation in its kernel); the x86 tree was built"
fi

status=0
for preset in "${presets[@]}"; do
  echo "== tests: $preset"
  ctest --test-dir "$build_root/$preset" --output-on-failure -j "$(nproc)" || status=1
done
exit $status
