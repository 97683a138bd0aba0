#!/usr/bin/env bash
# Configures and builds the given trees (default: x86, x64, native).
# BUILD_ROOT chooses where the trees live (default: build/).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"
presets=("$@")
((${#presets[@]})) || presets=(x86 x64 native)

# Wine's services hand their output pipe to whoever starts them: start them
# here, detached from every stream, so no build step or test inherits them.
# The first to touch the prefix makes it the project's headless one.
scanmule_wine_session_begin
scanmule_run "$here/wine-boot.sh"

cd "$root"
for preset in "${presets[@]}"; do
  dir="$build_root/$preset"
  echo "== building the $preset tree ($dir)"
  [ -f "$dir/build.ninja" ] || scanmule_run cmake --preset "$preset" -B "$dir" >/dev/null
  scanmule_run cmake --build "$dir"
done
