# Sourced by the project's scripts: the checkout, the Wine environment, the
# build root (BUILD_ROOT, default build/; relative to the checkout), how
# long steps are run (jobs.sh) and how runs share the prefix
# (wine-session.sh).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/wine-env.sh"
source "$here/jobs.sh"
source "$here/wine-session.sh"
build_root=${BUILD_ROOT:-$root/build}
case "$build_root" in /*) ;; *) build_root="$root/$build_root" ;; esac
