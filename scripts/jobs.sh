# Sourced by the project's scripts: runs each long step as a job of its own
# process group, so that a TERM, INT or HUP sent to the script ends that
# step and everything it started (a ctest run and its tests, a build), and
# then the script itself, its EXIT trap included. Wine starts every Windows
# process in a session of its own, out of the group's reach: those that
# carry this script's run id in their environment are ended as well.
#
#   scanmule_run COMMAND...   runs the command and returns its status

if [ "${SCANMULE_RUN_PID:-}" != $$ ]; then
  export SCANMULE_RUN_PID=$$ SCANMULE_RUN_ID="$$-$RANDOM$RANDOM"
fi
_scanmule_job=""

_scanmule_end_strays() {
  local pids pid tries
  pids=$(grep -lsxzF "SCANMULE_RUN_ID=$SCANMULE_RUN_ID" /proc/[0-9]*/environ | cut -d/ -f3 | grep -vx "$$" || true)
  [ -n "$pids" ] || return 0
  kill -KILL $pids 2>/dev/null || true
  for tries in $(seq 50); do
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && break; pid=""; done
    [ -n "$pid" ] || return 0
    sleep 0.1
  done
}

_scanmule_stop() {
  local signal=$1 number=$2
  if [ -n "$_scanmule_job" ]; then
    kill -"$signal" -- -"$_scanmule_job" 2>/dev/null || true
    wait "$_scanmule_job" 2>/dev/null || true
  fi
  _scanmule_end_strays
  exit $((128 + number))
}
trap '_scanmule_stop HUP 1' HUP
trap '_scanmule_stop INT 2' INT
trap '_scanmule_stop TERM 15' TERM

scanmule_run() {
  local status=0
  set -m
  "$@" &
  _scanmule_job=$!
  set +m
  wait "$_scanmule_job" || status=$?
  _scanmule_job=""
  return $status
}
