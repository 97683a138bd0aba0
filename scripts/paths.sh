# Sourced by the project's scripts: the checkout, the Wine environment and
# the build root (BUILD_ROOT, default build/; relative to the checkout).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/wine-env.sh"
build_root=${BUILD_ROOT:-$root/build}
case "$build_root" in /*) ;; *) build_root="$root/$build_root" ;; esac
