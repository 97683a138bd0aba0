#!/usr/bin/env bash
# Configures and builds the given trees (default: x86, x64, native), each
# whole, or only the targets named after its preset: "x64:scanmule,test_host".
# BUILD_ROOT chooses where the trees live (default: build/).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"
trees=("$@")
((${#trees[@]})) || trees=(x86 x64 native)

# Wine's services hand their output pipe to whoever starts them: start them
# here, detached from every stream, so no build step or test inherits them.
# The first to touch the prefix makes it the project's headless one.
scanmule_wine_session_begin
scanmule_run_with_locks "$here/wine-boot.sh"

cd "$root"
for tree in "${trees[@]}"; do
  preset=${tree%%:*}
  targets=()
  [ "$tree" = "$preset" ] || IFS=, read -r -a targets <<<"${tree#*:}"
  dir="$build_root/$preset"
  only=""
  ((${#targets[@]} == 0)) || only="; targets ${targets[*]}"
  echo "== building the $preset tree ($dir$only)"
  [ -f "$dir/build.ninja" ] || scanmule_run cmake --preset "$preset" -B "$dir" >/dev/null
  scanmule_run cmake --build "$dir" ${targets[@]+--target "${targets[@]}"}
done
