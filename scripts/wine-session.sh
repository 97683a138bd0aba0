# Sourced by the project's scripts: shares the clone's Wine prefix and its
# server between runs. Every run holds a shared lock on "$WINEPREFIX.users"
# (descriptor 8 of the script that began the run, kept across the re-run in
# the x86 namespace and passed on only to the steps that may make the prefix
# anew: see jobs.sh) for as long as it lasts; re-creating the prefix takes it
# exclusively (wine-prefix.sh). The persistent Wine server is started
# outside the namespace, where its clients in every run's namespace can
# reach it. When a run ends, once its own Windows processes have been ended
# (jobs.sh), the run that ends last stops the server and Wine's services; no
# run stops a server another run uses. Each run is recorded, by its pid
# and command, in "$WINEPREFIX.runs/" while it lasts, so that a re-creation
# of the prefix can name the runs it waits for.
#
#   scanmule_wine_session_begin   joins (waiting while the prefix is made);
#                                 a step of a run that has joined is in it

_scanmule_users_lock="$WINEPREFIX.users"
_scanmule_runs="$WINEPREFIX.runs"

_scanmule_wine_session_end() {
  rm -f "$_scanmule_runs/$$"
  exec 8>&-
  (
    flock -n -x 7 || exit 0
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
    export SCANMULE_WINE_SESSION=$$
    mkdir -p "$_scanmule_runs"
    tr '\0' ' ' </proc/$$/cmdline >"$_scanmule_runs/$$"
    [ ! -d "$WINEPREFIX" ] || scanmule_wine_shared /usr/lib/wine/wineserver -p || true
  fi
  [ "$SCANMULE_WINE_SESSION" != $$ ] || scanmule_at_exit _scanmule_wine_session_end
}
