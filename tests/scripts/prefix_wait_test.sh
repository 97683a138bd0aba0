#!/usr/bin/env bash
# scripts/wine-prefix.sh, when the prefix must be made anew while another run
# of the clone uses it: it waits, naming that run by its pid and command,
# and not a run that was killed and left its record behind.
#   prefix_wait_test.sh ROOT
set -uo pipefail
root=$1
work=$(mktemp -d)
cleanup() {
  [ -z "${maker:-}" ] || { kill -KILL -- -"$maker"; wait "$maker"; } 2>/dev/null
  [ -z "${run:-}" ] || { kill -TERM "$run" 2>/dev/null; wait "$run"; }
  rm -rf "$work"
}
trap cleanup EXIT
unset SCANMULE_WINE_SESSION SCANMULE_RUN_PID SCANMULE_RUN_ID SCANMULE_STEP_RUN_PID
# No prefix there: it must be made, and the run that joins starts no server.
export SCANMULE_WINEPREFIX=$work/prefix
failures=0
check() {  # check NAME GOT WANTED
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got '$2', wanted '$3'"; failures=1; fi
}
wait_for() {  # wait_for FILE PATTERN: up to 30 s
  local deadline=$((SECONDS + 30))
  until grep -q "$2" "$1" 2>/dev/null; do ((SECONDS < deadline)) || return 1; sleep 0.1; done
}

bash -c 'source "$1/scripts/paths.sh"; scanmule_wine_session_begin; echo joined; sleep 600 & wait' \
  _ "$root" >"$work/run.log" 2>&1 &
run=$!
wait_for "$work/run.log" joined || echo "the run never joined"
# A run killed long ago, whose pid no process has now.
true & gone=$!
wait "$gone"
echo "bash scripts/test.sh " >"$work/prefix.runs/$gone"

setsid "$root/scripts/wine-prefix.sh" >"$work/maker.log" 2>&1 &
maker=$!
wait_for "$work/maker.log" "waiting for the other runs"
check "the waiting line names the run that goes, and only it" "$(cat "$work/maker.log")" \
  "== waiting for the other runs of this clone to end before making the Wine prefix: $run (bash -c source \"\$1/scripts/paths.sh\"; scanmule_wine_session_begin; echo joined; sleep 600 & wait _ $root)"
exit $failures
