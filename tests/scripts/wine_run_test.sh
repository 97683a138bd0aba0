#!/usr/bin/env bash
# scripts/wine-run given a program that is not there: it names the command
# that builds the program's tree, or only says that the file is missing.
#   wine_run_test.sh ROOT
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/x64/tests/apps"
: >"$work/build/x64/CMakeCache.txt"
status=0
check() {  # check NAME PROGRAM WANTED
  local got code=0
  got=$("$root/scripts/wine-run" "$2" 2>&1 >/dev/null) || code=$?
  if [ "$code" = 1 ] && [ "$got" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: exit $code, said '$got', wanted '$3'"; status=1
  fi
}
check "a test program of a tree" "$work/build/x64/tests/apps/some_test.exe" \
  "== $work/build/x64/tests/apps/some_test.exe is not built: run \`scripts/with-x86 scripts/build.sh x64\` first, which builds the test programs of $work/build/x64 without running them"
check "a program outside any tree" "$work/none.exe" "== $work/none.exe does not exist"
exit $status
