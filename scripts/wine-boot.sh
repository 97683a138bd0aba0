#!/usr/bin/env bash
# Makes the project's headless prefix when it is missing or stale, then
# starts a persistent wineserver and Wine's services for it, shared by the
# clone's runs (see scanmule_wine_shared).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"
"$here/wine-prefix.sh"
scanmule_wine_shared /usr/lib/wine/wineserver -p || true
scanmule_wine_shared /usr/lib/wine/wine64 wineboot || true
