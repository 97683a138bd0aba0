#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs the whole test suite:
# x86, x64 and native. Where the kernel cannot start 32-bit programs, the
# whole run moves into a namespace where they run under qemu-i386 (see
# x86-emulation.sh), so x64 tests can start the real 32-bit helper too.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"
source "$here/x86-emulation.sh"

[ -n "${SCANMULE_X86_NAMESPACE:-}" ] || scanmule_run "$here/setup.sh"
scanmule_wine_session_begin
scanmule_x86_enter "$@"
scanmule_run_with_locks "$here/build.sh" x86 x64 native

case "$SCANMULE_X86_RUN" in
  native) x86_way="32-bit programs start natively" ;;
  *) x86_way="32-bit programs run under qemu-i386 in a private binfmt_misc namespace" ;;
esac

status=0
for preset in x86 x64 native; do
  how=""
  [ "$preset" = native ] || how=" ($x86_way)"
  echo "== tests: $preset$how"
  scanmule_run ctest --test-dir "$build_root/$preset" --output-on-failure -j "$(nproc)" || status=1
done
exit $status
