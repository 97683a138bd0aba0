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
