#!/usr/bin/env bash
# A run of scripts/with-x86 whose Windows program leaves a detached copy of
# itself, beside a second run of the same clone:
# - while the first run goes, the copy does not hold the clone's lock;
# - when it has ended, within 15 s, no process of it is left, while the
#   Wine server and services that the second run uses keep running and its
#   lock is held;
# - when the second run, the last, has ended, the server and services are
#   stopped and the lock is free.
# The runs use a prefix of their own (made on first use, then kept), so that
# no other run of the clone holds its lock.
#   run_leftovers_test.sh ROOT PROGRAM PREFIX
set -uo pipefail

# The processes but this one whose environment holds the line (the
# processes of other users' namespaces cannot be read: grep fails for them).
pids_with() { { grep -lsxzF "$1" /proc/[0-9]*/environ || true; } | cut -d/ -f3 | grep -vx "$$"; }
wait_for_file() {  # wait_for_file FILE SECONDS [PID that must keep running meanwhile]
  local deadline=$((SECONDS + $2))
  until [ -e "$1" ]; do
    ((SECONDS < deadline)) && { [ -z "${3:-}" ] || kill -0 "$3" 2>/dev/null; } || return 1
    sleep 0.1
  done
}

if [ "${1:-}" = --first-run ]; then
  # In the first run: the program's copy, then whether it holds the lock.
  mark=$2 program=$3 work=$4
  LEFTOVER_MARK=$mark "$(dirname "$0")/../../scripts/wine-run" "$program" || exit 1
  deadline=$((SECONDS + 60))
  until copies=$(pids_with "LEFTOVER_MARK=$mark") && [ -n "$copies" ]; do
    ((SECONDS < deadline)) || { echo "the program's detached copy never started"; exit 1; }
    sleep 0.1
  done
  for pid in $copies; do
    ! ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "-> $WINEPREFIX.users" ||
      { echo "process $pid of the run holds the lock $WINEPREFIX.users"; exit 1; }
  done
  : >"$work/first-ready"
  wait_for_file "$work/second-joined" 300 || { echo "the second run never joined"; exit 1; }
  exit 0
fi

root=$1 program=$2 prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# These runs are no steps of a run that may have started this test.
unset SCANMULE_WINE_SESSION SCANMULE_RUN_PID SCANMULE_RUN_ID SCANMULE_STEP_RUN_PID
export SCANMULE_WINEPREFIX=$prefix
mark="run-leftovers-test-$$-$RANDOM"
failures=0
check() {  # check NAME GOT WANTED
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got '$2', wanted '$3'"; failures=1; fi
}
lock_is_free() { flock -n -x "$prefix.users" true && echo free || echo held; }
# Waits up to 15 s for no process to carry the line in its environment.
left_after_15_s() {
  local deadline=$((SECONDS + 15)) left
  while left=$(pids_with "$1" | tr '\n' ' '); [ -n "$left" ] && ((SECONDS < deadline)); do sleep 0.2; done
  echo "$left"
}

"$root/scripts/with-x86" bash "$here/run_leftovers_test.sh" --first-run "$mark" "$program" "$work" >"$work/first.log" 2>&1 &
first=$!
if wait_for_file "$work/first-ready" 600 "$first"; then
  "$root/scripts/with-x86" bash -c ': >"$1/second-joined"; until [ -e "$1/release" ]; do sleep 0.1; done' \
    _ "$work" >"$work/second.log" 2>&1 &
  second=$!
fi
status=0
wait "$first" || status=$?
check "the first run" "$status" 0
[ "$status" = 0 ] || sed 's/^/  /' "$work/first.log"
check "no process of the first run is left" "$(left_after_15_s "LEFTOVER_MARK=$mark")" ""
check "the second run's Wine services still run" \
  "$(pids_with "WINEPREFIX=$prefix" | xargs -r -I{} cat /proc/{}/comm 2>/dev/null | grep -cx services.exe)" 1
check "the second run holds the lock" "$(lock_is_free)" held

: >"$work/release"
status=0
[ -n "${second:-}" ] && wait "$second" || status=$?
check "the second run" "$status" 0
check "no Windows process of the prefix is left" "$(left_after_15_s "WINEPREFIX=$prefix")" ""
WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null
check "the prefix's Wine server was stopped" $? 1
check "the lock is free" "$(lock_is_free)" free
exit $failures
