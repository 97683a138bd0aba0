# Sourced by the project's scripts: runs each long step as a job of its own
# process group, so that a TERM, INT or HUP sent to the script ends that
# step and everything it started (a ctest run and its tests, a build), and
# then the script itself, with one line saying it was stopped. Wine starts
# every Windows process in a session of its own, out of the group's reach:
# however the script ends, once its steps have ended, the processes that
# still carry its run id in their environment (a detached Windows process,
# Wine's console host of a program) are ended, and then the script's own
# exit steps run. Wine's shared server and services carry no run id (see
# scanmule_wine_shared in wine-env.sh).
# A run's locks (descriptor 8 on the clone's Wine prefix, 9 on its demo) are
# not inherited by its steps, so nothing that outlives the run holds them;
# only the project's own steps that may make the prefix anew, and a wait
# for a lock, are passed them.
#
#   scanmule_run COMMAND...             runs the command and returns its status
#   scanmule_run_with_locks COMMAND...  the same, passing the run's locks on
#   scanmule_at_exit FUNCTION           runs the function when the script exits

if [ "${SCANMULE_RUN_PID:-}" != $$ ]; then
  # A run started by a step of another one stops quietly: the other says
  # it (kept across the re-run in the x86 namespace).
  [ -z "${SCANMULE_RUN_PID:-}" ] || export SCANMULE_STEP_RUN_PID=$$
  export SCANMULE_RUN_PID=$$ SCANMULE_RUN_ID="$$-$RANDOM$RANDOM"
fi
_scanmule_job=""
_scanmule_exit_steps=()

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

_scanmule_exit() {
  local step
  _scanmule_end_strays
  for step in "${_scanmule_exit_steps[@]}"; do "$step"; done
}
trap _scanmule_exit EXIT

scanmule_at_exit() { _scanmule_exit_steps+=("$1"); }

_scanmule_stop() {
  local signal=$1 number=$2
  if [ -n "$_scanmule_job" ]; then
    kill -"$signal" -- -"$_scanmule_job" 2>/dev/null || true
    wait "$_scanmule_job" 2>/dev/null || true
  fi
  [ "${SCANMULE_STEP_RUN_PID:-}" = $$ ] || echo "== ${0##*/} was stopped by SIG$signal" >&2
  exit $((128 + number))
}
trap '_scanmule_stop HUP 1' HUP
trap '_scanmule_stop INT 2' INT
trap '_scanmule_stop TERM 15' TERM

# The locks are closed in the job only: the script keeps holding them.
_scanmule_run_job() {
  local with_locks=$1 status=0
  shift
  set -m
  if [ "$with_locks" = 1 ]; then "$@" & else "$@" 8>&- 9>&- & fi
  _scanmule_job=$!
  set +m
  wait "$_scanmule_job" || status=$?
  _scanmule_job=""
  return $status
}
scanmule_run() { _scanmule_run_job 0 "$@"; }
scanmule_run_with_locks() { _scanmule_run_job 1 "$@"; }
