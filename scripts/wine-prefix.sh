#!/usr/bin/env bash
# Creates the headless Wine prefix once (null display driver, no crash
# debugger), and again whenever the installed wine packages change or a
# prefix made where 32-bit programs could not start (empty syswow64) is
# used where they can. Making it waits until no other run of this clone uses
# the prefix (see wine-session.sh), naming them, and a failure says why.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"

stamp="$WINEPREFIX/.scanmule-stamp"
want=$(dpkg-query -W -f='${Package}=${Version}\n' wine wine64 wine32:i386 2>/dev/null | sort | sha256sum | cut -c1-16)

up_to_date() {
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] || return 1
  [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1
}
up_to_date && exit 0

failed() {
  echo "== the Wine prefix $WINEPREFIX could not be made: $1" >&2
  sed 's/^/   /' "$log" | tail -n 20 >&2
  rm -rf "$WINEPREFIX"
  exit 1
}

# The other runs of this clone that use the prefix, as wine-session.sh
# records them: "PID (COMMAND)", "; " between them.
other_runs() {
  local record pid command separator=""
  for record in "$WINEPREFIX.runs"/*; do
    pid=${record##*/}
    [ -f "$record" ] && [ "$pid" != "${SCANMULE_WINE_SESSION:-}" ] || continue
    command=$(cat "$record")
    # The record of a run that was killed names no run, or another program.
    [ "$(tr '\0' ' ' 2>/dev/null </proc/"$pid"/cmdline)" = "$command" ] || continue
    printf '%s%s (%s)' "$separator" "$pid" "${command% }"
    separator="; "
  done
}

# A run of this clone holds descriptor 8 shared: it is turned exclusive
# here, and shared again once the prefix is made.
mkdir -p "$(dirname "$WINEPREFIX")"
[ -n "${SCANMULE_WINE_SESSION:-}" ] || exec 8>"$WINEPREFIX.users"
if ! flock -n -x 8; then
  echo "== waiting for the other runs of this clone to end before making the Wine prefix:" \
       "$(other_runs)"
  flock -x 8
fi
if ! up_to_date; then
  echo "== making the headless Wine prefix $WINEPREFIX"
  log=$(mktemp "${TMPDIR:-/tmp}/scanmule-wine-prefix.XXXXXX")
  trap 'rm -f "$log"' EXIT
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  # The server that wineboot starts inherits no descriptor of ours.
  /usr/lib/wine/wine64 wineboot -i </dev/null >"$log" 2>&1 8>&- 9>&- || failed "wineboot -i exited with $?"
  reg() { /usr/lib/wine/wine64 reg "$@" </dev/null >>"$log" 2>&1 8>&- 9>&- || failed "reg $1 $2 exited with $?"; }
  reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
  for key in 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
             'HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug'; do
    reg add "$key" /v Auto /d 1 /f
    reg add "$key" /v Debugger /d 'no-crash-debugger.exe' /f
  done
  /usr/lib/wine/wineserver -w
  echo "$want" >"$stamp"
fi
[ -z "${SCANMULE_WINE_SESSION:-}" ] || flock -s 8
