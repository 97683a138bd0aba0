# Sourced by setup.sh: waiting for the machine's package locks, saying so.
#
#   scanmule_lock_holder FILE   prints "PID (COMMAND)" of the process that
#                               holds a lock on the file (an fcntl lock, as
#                               apt and dpkg take, or an flock); fails when
#                               none does
#   scanmule_apt_get ARGS...    runs apt-get once no other program holds
#                               the package system's locks, after a line
#                               naming the program it waits for

scanmule_lock_holder() {
  local inode pid
  inode=$(stat -c %i "$1" 2>/dev/null) || return 1
  # "1: POSIX  ADVISORY  WRITE PID MAJOR:MINOR:INODE START END"; a waiter's
  # line has "->" after the number.
  pid=$(awk -v inode="$inode" '$2 != "->" { n = split($6, id, ":"); if (id[n] == inode) { print $5; exit } }' /proc/locks)
  [ -n "$pid" ] || return 1
  printf '%s (%s)\n' "$pid" "$(tr '\0\n' '  ' 2>/dev/null </proc/"$pid"/cmdline | sed 's/ $//')"
}

scanmule_apt_get() {
  local lock holder said=""
  # apt-get waits for dpkg's locks when told to, not for its lists' lock:
  # this waits for them all, naming each holder once.
  while :; do
    holder=""
    for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
                /var/cache/apt/archives/lock; do
      holder=$(scanmule_lock_holder "$lock") && break
    done
    [ -n "$holder" ] || break
    [ "$holder" = "$said" ] || echo "== waiting for the package lock held by $holder"
    said=$holder
    sleep 1
  done
  # A day: as long as another install may take, should one start meanwhile.
  apt-get -o DPkg::Lock::Timeout=86400 "$@"
}
