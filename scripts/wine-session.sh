# Sourced by the project's scripts: shares the clone's Wine prefix and its
# server between runs. Every run holds a shared lock on "$WINEPREFIX.users"
# (descriptor 8, kept across the re-run in the x86 namespace) for as long as
# it lasts; re-creating the prefix takes it exclusively (wine-prefix.sh).
# The persistent Wine server is started outside the namespace, where its
# clients in every run's namespace can reach it; the run that ends last stops
# it and Wine's services, and no run stops a server another run uses.
#
#   scanmule_wine_session_begin   joins (waiting while the prefix is made)

_scanmule_users_lock="$WINEPREFIX.users"

_scanmule_wine_session_end() {
  exec 8>&-
  (
    # Windows processes of the run that are still on their way out hold
    # the lock for a moment; another run holds it for longer.
    flock -w 5 -x 7 || exit 0
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  ) 7>"$_scanmule_users_lock"
}

scanmule_wine_session_begin() {
  if [ -z "${SCANMULE_WINE_SESSION:-}" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 8>"$_scanmule_users_lock"
    if ! flock -n -s 8; then
      echo "== the Wine prefix $WINEPREFIX is being made by another run in this clone: waiting for it"
      flock -s 8
    fi
    export SCANMULE_WINE_SESSION=1
    # The server inherits no descriptor of ours: it must not hold the lock.
    [ ! -d "$WINEPREFIX" ] || /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 8>&- || true
  fi
  trap _scanmule_wine_session_end EXIT
}
