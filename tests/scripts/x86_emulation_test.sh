#!/usr/bin/env bash
# scripts/x86-emulation.sh: the mirror taken from the machine's apt sources,
# the check of the emulator program, and the fetch with a stand-in apt-get
# (each failure says the emulator could not be fetched and leaves neither
# its folder nor anything a later run would accept; a later working fetch
# succeeds).
set -uo pipefail
root=$1
stand_in=$2
work=$(mktemp -d)
failures=0
check() {  # check NAME GOT WANTED
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got '$2', wanted '$3'"; failures=1; fi
}

mkdir -p "$work/clone/scripts"
cp "$root/scripts/x86-emulation.sh" "$root/scripts/jobs.sh" "$work/clone/scripts/"
source "$work/clone/scripts/jobs.sh"
source "$work/clone/scripts/x86-emulation.sh"
trap 'rm -rf "$work"' EXIT  # in place of the one jobs.sh set

# --- the mirror: name | files (path:content, ';' between files) | wanted
apt_case() {
  local dir="$work/etc-$1" spec=$2 file
  rm -rf "$dir" && mkdir -p "$dir/sources.list.d"
  while IFS= read -r -d ';' file; do
    printf '%b' "${file#*:}" >"$dir/${file%%:*}"
  done <<<"$spec;"
  _scanmule_apt_etc=$dir
  check "mirror: $1" "$(_scanmule_debian_mirror)" "$3"
}
apt_case deb822 'sources.list.d/debian.sources:Types: deb\nURIs: http://sec.invalid/debian-security\nSuites: bookworm-security\nComponents: main\n\nTypes: deb deb-src\n# a comment\nURIs: http://apt-mirror.invalid/debian\nSuites: bookworm bookworm-updates\nComponents: main\n' \
  http://apt-mirror.invalid/debian
apt_case deb822-disabled 'sources.list.d/a.sources:Enabled: no\nTypes: deb\nURIs: http://off.invalid/debian\nSuites: bookworm\n\nTypes: deb\nURIs: https://on.invalid/debian\nSuites: bookworm\n' \
  https://on.invalid/debian
apt_case one-line 'sources.list:# deb http://old.invalid/debian bookworm main\ndeb http://sec.invalid/debian-security bookworm-security main\ndeb-src http://src.invalid/debian bookworm main\ndeb [arch=amd64 signed-by=/k.gpg] http://apt-mirror.invalid/debian bookworm main\n' \
  http://apt-mirror.invalid/debian
apt_case one-line-spaced-options 'sources.list.d/m.list:deb [ arch=amd64 ] http://apt-mirror.invalid/debian bookworm main\n' \
  http://apt-mirror.invalid/debian
apt_case only-security 'sources.list:deb http://sec.invalid/debian-security bookworm-security main\n' ''

# --- the emulator check
printf '#!/bin/sh\necho "qemu-i386 version 10.0.0"\n' >"$work/script-qemu"
: >"$work/empty-qemu"
chmod +x "$work/script-qemu" "$work/empty-qemu"
for candidate in "$stand_in:0" "$work/empty-qemu:1" "$work/script-qemu:1" "$(command -v true):1"; do
  _scanmule_is_qemu_i386 "${candidate%:*}"
  check "emulator check of ${candidate%:*}" $? "${candidate##*:}"
done

# --- the fetch, with a stand-in apt-get that records what it was asked
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<'STAND_IN'
#!/bin/sh
echo "$*" >>"$FAKE_APT_LOG"
for arg; do case $arg in Dir::Etc::SourceList=*) cat "${arg#*=}" >>"$FAKE_APT_LOG" ;; esac; done
case "$FAKE_APT:$*" in
  update-fails:*update) echo "E: update failed"; exit 100 ;;
  download-fails:*download*) echo "E: Unable to locate package qemu-user"; exit 100 ;;
  deb=*:*download*) cp "${FAKE_APT#deb=}" ./qemu-user_10.0_amd64.deb ;;
esac
exit 0
STAND_IN
chmod +x "$work/bin/apt-get"
make_deb() {  # make_deb NAME [FILE for usr/bin/qemu-i386]
  local tree="$work/deb-$1"
  mkdir -p "$tree/DEBIAN" "$tree/usr/share/doc"
  printf 'Package: qemu-user\nVersion: 10.0\nArchitecture: amd64\nMaintainer: t <t@t.invalid>\nDescription: t\n' >"$tree/DEBIAN/control"
  if [ $# -gt 1 ]; then mkdir -p "$tree/usr/bin" && cp "$2" "$tree/usr/bin/qemu-i386"; fi
  dpkg-deb -Zgzip --build "$tree" "$work/$1.deb" >/dev/null
}
make_deb good "$stand_in"
make_deb script "$work/script-qemu"
make_deb without

_scanmule_apt_etc="$work/etc-deb822"
emulation="$work/clone/.x86-emulation"
export FAKE_APT_LOG="$work/apt.log"
fetch_case() {  # name | FAKE_APT | wanted status | wanted text in the message (if any)
  : >"$FAKE_APT_LOG"
  local got=0
  FAKE_APT=$2 PATH="$work/bin:$PATH" _scanmule_fetch_qemu_i386 >"$work/out" 2>&1 || got=$?
  check "fetch $1: status" "$got" "$3"
  [ -z "$4" ] || check "fetch $1: message" "$(grep -c -- "$4" "$work/out")" 1
  if [ "$3" = 0 ]; then
    check "fetch $1: nothing half-made left" "$(ls "$emulation" | grep -v '^qemu-i386$' | wc -l)" 0
    _scanmule_is_qemu_i386 "$emulation/qemu-i386"; check "fetch $1: the emulator is kept" $? 0
  else
    check "fetch $1: no folder left" "$(test -e "$emulation"; echo $?)" 1
  fi
}
fetch_case "with update failing" update-fails 1 "could not be fetched: apt-get update failed"
fetch_case "with the download failing (the mirror unreachable)" download-fails 1 "could not be fetched: apt-get download qemu-user from http://apt-mirror.invalid/debian trixie failed"
fetch_case "of a package without the emulator" "deb=$work/without.deb" 1 "could not be fetched: qemu-i386 could not be unpacked"
fetch_case "of a file that is no emulator" "deb=$work/script.deb" 1 "could not be fetched: the unpacked qemu-i386 is not a working"
check "the fetch names the mirror with the trixie suite" \
  "$(grep -c '^deb \[signed-by=[^]]*\] http://apt-mirror.invalid/debian trixie main$' "$FAKE_APT_LOG")" 2
check "the fetch asks for the amd64 index only" "$(grep -c 'APT::Architectures=amd64' "$FAKE_APT_LOG")" 2

# An empty emulator left by an earlier fetch is not accepted: fetched again.
mkdir -p "$emulation" && : >"$emulation/qemu-i386" && chmod +x "$emulation/qemu-i386"
fetch_case "after an earlier failure, working again" "deb=$work/good.deb" 0 ""
check "the kept emulator is the package's" "$(cmp -s "$stand_in" "$emulation/qemu-i386"; echo $?)" 0

rm -rf "$emulation"
_scanmule_apt_etc="$work/etc-only-security"
fetch_case "without a mirror" "deb=$work/good.deb" 1 "could not be fetched: no Debian mirror"
exit $failures
