# Sourced by the project's scripts: how this machine runs 32-bit programs.
#
# Wine's 32-bit loader is itself a 32-bit Linux program. Where the kernel
# cannot start such programs (IA-32 emulation switched off), they run under
# the static qemu-i386 of Debian 13's qemu-user, registered for i386 ELF
# files in a private binfmt_misc instance of a user namespace: nothing
# machine-wide changes. Debian 12's own qemu-user-static is too old (Wine's
# loader spins reserving its address space under it).
# SCANMULE_X86_EMULATE=1 takes the emulated way even where the kernel starts
# 32-bit programs itself.
#
#   scanmule_x86_enter ARGS...
#       decides the way (SCANMULE_X86_RUN: "native" or "emulated"), fetching
#       the emulator if needed, and replaces the calling script by itself
#       with ARGS inside the namespace when 32-bit programs run emulated (a
#       no-op once inside); fails when 32-bit programs cannot be started
#       either way

_x86_emulation_clone=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
_x86_emulation_dir="$_x86_emulation_clone/.x86-emulation"
_scanmule_qemu_i386="$_x86_emulation_dir/qemu-i386"
_scanmule_apt_etc=/etc/apt

_scanmule_x86_runs() { /usr/lib/wine/wine --version >/dev/null 2>&1; }

# True when the file is a working qemu-i386 for this machine: an x86-64 ELF
# program that runs and names itself.
_scanmule_is_qemu_i386() {
  [ -f "$1" ] && [ -x "$1" ] || return 1
  # ELF magic, 64-bit class, and e_machine 62 (x86-64) at offset 18.
  [ "$(od -An -t x1 -N 5 "$1" | tr -d ' \n')" = 7f454c4602 ] || return 1
  [ "$(od -An -t u2 -j 18 -N 2 "$1" | tr -d ' ')" = 62 ] || return 1
  "$1" --version 2>/dev/null | grep -q '^qemu-i386 version'
}

# Prints the first Debian mirror of the machine's own apt sources (security
# archives aside), one-line and deb822 forms alike.
_scanmule_debian_mirror() {
  local file etc=$_scanmule_apt_etc found
  found=$(for file in "$etc/sources.list" "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
    [ -r "$file" ] || continue
    case "$file" in
      *.sources)
        awk -v RS= '{
          n = split($0, lines, "\n"); types = ""; uris = ""; suites = ""; enabled = ""
          for (i = 1; i <= n; i++) {
            if (lines[i] ~ /^Types:/) types = " " substr(lines[i], 7) " "
            if (lines[i] ~ /^URIs:/) uris = substr(lines[i], 6)
            if (lines[i] ~ /^Suites:/) suites = substr(lines[i], 8)
            if (lines[i] ~ /^Enabled:/) enabled = substr(lines[i], 9)
          }
          if (types !~ /[ \t]deb[ \t]/ || enabled ~ /no/ || suites ~ /-security/) next
          m = split(uris, list, /[ \t]+/)
          for (i = 1; i <= m; i++) if (list[i] ~ /^https?:\/\// && list[i] !~ /security/) print list[i]
        }' "$file" ;;
      *)
        awk '$1 == "deb" {
               i = 2
               if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
               if ($i ~ /^https?:\/\// && $i !~ /security/ && $(i + 1) !~ /-security/) print $i
             }' "$file" ;;
    esac
  done)
  printf '%s' "${found%%$'\n'*}"
}

# Fetches qemu-i386 into .x86-emulation/ with an apt configuration of its
# own (the system's sources, lists and packages stay as they are). Only a
# checked emulator is ever moved into place; every failure says why and
# leaves no folder behind.
_scanmule_fetch_qemu_i386() {
  _scanmule_is_qemu_i386 "$_scanmule_qemu_i386" && return 0
  rm -rf "$_scanmule_qemu_i386" "$_x86_emulation_dir"/fetch.*
  local why="" mirror apt_dir status=0
  mirror=$(_scanmule_debian_mirror)
  if [ -z "$mirror" ]; then
    echo "== x86: the emulator could not be fetched: no Debian mirror in this machine's apt sources" >&2
    return 1
  fi
  mkdir -p "$_x86_emulation_dir"
  apt_dir=$(mktemp -d "$_x86_emulation_dir/fetch.XXXXXX")
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" \
    >"$apt_dir/sources.list"
  local opts=(-q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
              -o APT::Architecture=amd64 -o APT::Architectures=amd64 -o Acquire::Languages=none
              -o APT::Sandbox::User=root)
  # apt-get update exits 0 even when the index could not be fetched: only
  # the download that follows shows whether the mirror answered.
  if ! apt-get "${opts[@]}" update >"$apt_dir/log" 2>&1; then
    why="apt-get update failed for $mirror trixie"
  elif ! (cd "$apt_dir" && apt-get "${opts[@]}" download qemu-user) >>"$apt_dir/log" 2>&1; then
    why="apt-get download qemu-user from $mirror trixie failed"
  elif ! dpkg-deb --fsys-tarfile "$apt_dir"/qemu-user_*.deb | tar -x -O ./usr/bin/qemu-i386 >"$apt_dir/qemu-i386" 2>>"$apt_dir/log"; then
    why="qemu-i386 could not be unpacked from the qemu-user package"
  else
    chmod +x "$apt_dir/qemu-i386"
    if _scanmule_is_qemu_i386 "$apt_dir/qemu-i386"; then
      mv "$apt_dir/qemu-i386" "$_scanmule_qemu_i386"
    else
      why="the unpacked qemu-i386 is not a working x86-64 emulator program"
    fi
  fi
  if [ -n "$why" ]; then
    echo "== x86: the emulator could not be fetched: $why" >&2
    grep -E '^(E:|W:|Err:)|error' "$apt_dir/log" | head -n 5 | sed 's/^/   /' >&2 || true
    status=1
  fi
  rm -rf "$apt_dir"
  rmdir "$_x86_emulation_dir" 2>/dev/null || true
  return $status
}

# One fetch at a time in a clone: the lock is on the checkout folder itself,
# so no lock file is left behind.
_scanmule_fetch_qemu_i386_once() {
  (
    flock 9
    _scanmule_fetch_qemu_i386
  ) 9<"$_x86_emulation_clone"
}

_scanmule_x86_prepare() {
  [ -n "${SCANMULE_X86_RUN:-}" ] && return 0
  if [ "${SCANMULE_X86_EMULATE:-}" != 1 ] && _scanmule_x86_runs; then
    export SCANMULE_X86_RUN=native
    return 0
  fi
  if ! _scanmule_is_qemu_i386 "$_scanmule_qemu_i386"; then
    echo "== x86: fetching the qemu-i386 emulator for 32-bit programs"
  fi
  scanmule_run _scanmule_fetch_qemu_i386_once || return 1
  export SCANMULE_X86_RUN=emulated
}

# Replaces this process by the command in a user and mount namespace whose
# own binfmt_misc sends i386 ELF files to qemu-i386. Every process it starts
# stays inside, and a signal sent to this process reaches the command.
_scanmule_x86_namespace() {
  exec unshare --user --map-root-user --mount bash -c '
    set -e
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    magic="\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
    mask="\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
    printf "%s\n" ":qemu-i386:M::$magic:$mask:$0:F" >/proc/sys/fs/binfmt_misc/register
    export SCANMULE_X86_NAMESPACE=1
    exec "$@"' "$_scanmule_qemu_i386" "$@"
}

scanmule_x86_enter() {
  _scanmule_x86_prepare || exit 1
  if [ "$SCANMULE_X86_RUN" = emulated ] && [ -z "${SCANMULE_X86_NAMESPACE:-}" ]; then
    _scanmule_x86_namespace bash "$0" "$@"
  fi
  if ! _scanmule_x86_runs; then
    echo "== x86: 32-bit programs cannot be started here, not even under the emulator" >&2
    exit 1
  fi
}
