# Sourced by the project's scripts: names the runs that hold one of the
# clone's locks.
#
#   scanmule_lock_holders FILE FD EXCEPT_PID
#       prints "PID (COMMAND)" for every run but EXCEPT_PID that has FILE
#       open as descriptor FD, "; " between them; the steps that a run
#       passed the lock on to are not named apart from it

scanmule_lock_holders() {
  local lock=$1 fd=$2 except=$3 link pid parent holders=()
  lock=$(readlink -f "$lock")
  for link in /proc/[0-9]*/fd/"$fd"; do
    [ "$(readlink "$link" 2>/dev/null)" = "$lock" ] || continue
    pid=${link#/proc/}
    pid=${pid%%/*}
    [ "$pid" != "$except" ] || continue
    # The field after the command name in parentheses: state, then ppid.
    parent=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f2)
    [ "$(readlink "/proc/$parent/fd/$fd" 2>/dev/null)" != "$lock" ] || continue
    holders+=("$pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | sed 's/ $//'))")
  done
  local IFS=';'
  echo "${holders[*]}" | sed 's/;/; /g'
}
