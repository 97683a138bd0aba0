# Sourced by the project's scripts: the environment of the project's own
# headless Wine prefix.
_scanmule_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export SCANMULE_ROOT="$_scanmule_root"
export WINEPREFIX="${SCANMULE_WINEPREFIX:-$_scanmule_root/.wine}"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=
unset _scanmule_root

# Runs one of the Wine processes that every run of the clone shares (the
# server, wineboot and the services it starts) as no run's own: without a
# run id, so that no run's end ends it (jobs.sh), without the run's locks
# (descriptors 8 and 9) and with every standard stream on /dev/null.
scanmule_wine_shared() {
  env -u SCANMULE_RUN_ID -u SCANMULE_RUN_PID "$@" </dev/null >/dev/null 2>&1 8>&- 9>&-
}
