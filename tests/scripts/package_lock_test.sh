#!/usr/bin/env bash
# scripts/package-lock.sh: the holder of a lock, named by its pid and
# command, for the fcntl locks that apt and dpkg take and for an flock; no
# holder for a file that nobody locks.
#   package_lock_test.sh ROOT
set -uo pipefail
root=$1
work=$(mktemp -d)
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$root/scripts/package-lock.sh"
failures=0
check() {  # check NAME GOT WANTED
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got '$2', wanted '$3'"; failures=1; fi
}
holder_of() {  # holder_of FILE: waits up to 30 s for a holder
  local deadline=$((SECONDS + 30)) holder
  until holder=$(scanmule_lock_holder "$1"); do ((SECONDS < deadline)) || return 1; sleep 0.1; done
  echo "$holder"
}

: >"$work/free"
scanmule_lock_holder "$work/free" >/dev/null
check "a file nobody locks has no holder" "$?" 1
scanmule_lock_holder "$work/missing" >/dev/null
check "a missing file has no holder" "$?" 1

: >"$work/lockf"
: >"$work/flock"
# Each lock is held by one process of its own, ended by the clean-up.
hold() {  # hold lockf|flock FILE
  python3 -c 'import fcntl, sys, time
lock = open(sys.argv[2], "w")
if sys.argv[1] == "lockf": fcntl.lockf(lock, fcntl.LOCK_EX)
else: fcntl.flock(lock, fcntl.LOCK_EX)
time.sleep(600)' "$1" "$2" &
  holders+=($!)
}
for kind in lockf flock; do
  hold "$kind" "$work/$kind"
  holder=$(holder_of "$work/$kind")
  # Python names itself by the path it was found at.
  check "the holder of a $kind lock is named" "${holder%% (*}; ${holder##*time.sleep(600) }" \
    "${holders[-1]}; $kind $work/$kind)"
done
exit $failures
