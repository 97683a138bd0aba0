#!/usr/bin/env bash
# Creates the headless Wine prefix once (null display driver, no crash
# debugger), and again whenever the installed wine packages change or a
# prefix made where 32-bit programs could not start (empty syswow64) is
# used where they can.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"

stamp="$WINEPREFIX/.scanmule-stamp"
want=$(dpkg-query -W -f='${Package}=${Version}\n' wine wine64 wine32:i386 2>/dev/null | sort | sha256sum | cut -c1-16)
mkdir -p "$(dirname "$WINEPREFIX")"

(
  flock 9
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] && exit 0
    /usr/lib/wine/wine --version >/dev/null 2>&1 || exit 0
  fi
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
  reg() { /usr/lib/wine/wine64 reg "$@" </dev/null >/dev/null 2>&1; }
  reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
  for key in 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
             'HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug'; do
    reg add "$key" /v Auto /d 1 /f
    reg add "$key" /v Debugger /d 'no-crash-debugger.exe' /f
  done
  /usr/lib/wine/wineserver -w
  echo "$want" >"$stamp"
) 9>"$WINEPREFIX.lock"
