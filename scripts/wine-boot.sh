#!/usr/bin/env bash
# Makes the project's headless prefix when it is missing or stale, then
# starts a persistent wineserver and Wine's services for it, with every
# standard stream on /dev/null.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"
"$here/wine-prefix.sh"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 8>&- || true
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 8>&- || true
