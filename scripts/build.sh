#!/usr/bin/env bash
# Configures and builds the given trees (default: x86, x64, native).
# BUILD_ROOT chooses where the trees live (default: build/).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"
presets=("$@")
((${#presets[@]})) || presets=(x86 x64 native)

# Wine's services hand their output pipe to whoever starts them: start them
# here, detached from every stream, so no build step or test inherits them.
"$here/wine-boot.sh"

cd "$root"
for preset in "${presets[@]}"; do
  dir="$build_root/$preset"
  [ -f "$dir/build.ninja" ] || cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir"
done
