# Sourced by the project's scripts: runs each long step as a job of its own
# process group, so that a TERM, INT or HUP sent to the script ends that
# step and everything it started (a ctest run and its tests, a build), and
# then the script itself, its EXIT trap included.
#
#   scanmule_run COMMAND...   runs the command and returns its status

_scanmule_job=""

_scanmule_stop() {
  local signal=$1 number=$2
  if [ -n "$_scanmule_job" ]; then
    kill -"$signal" -- -"$_scanmule_job" 2>/dev/null || true
    wait "$_scanmule_job" 2>/dev/null || true
  fi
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
