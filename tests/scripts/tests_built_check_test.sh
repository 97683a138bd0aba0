#!/usr/bin/env bash
# cmake/tests_built_check.cmake, which ctest runs before a tree's tests:
# silent when every test program is there, else it names the missing one
# and the command that builds the tree.
#   tests_built_check_test.sh ROOT
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/a_test.exe"
status=0
check() {  # check NAME PROGRAMS WANTED_EXIT WANTED_OUTPUT
  local got code=0
  got=$(cmake "-Dtest_programs=$2" "-Dtree=$work" -Dpreset=x64 -P "$root/cmake/tests_built_check.cmake" 2>&1) || code=$?
  got=$(tr -s ' \n' ' ' <<<"$got")
  if [ "$code" = "$3" ] && [[ $got == *"$4"* ]]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: exit $code, said '$got'"; status=1
  fi
}
check "every program built" "$work/a_test.exe" 0 ""
check "a program missing" "$work/a_test.exe;$work/b_test.exe" 1 \
  "the test programs of $work are not built ($work/b_test.exe is missing): run \`scripts/with-x86 scripts/build.sh x64\` first"
exit $status
