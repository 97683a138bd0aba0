# Sourced by the project's scripts: how this machine runs 32-bit programs.
#
# Wine's 32-bit loader is itself a 32-bit Linux program. Where the kernel
# cannot start such programs (IA-32 emulation switched off), they run under
# the static qemu-i386 of Debian 13's qemu-user, registered for i386 ELF
# files in a private binfmt_misc instance of a user namespace: nothing
# machine-wide changes. Debian 12's own qemu-user-static is too old (Wine's
# loader spins reserving its address space under it).
#
#   scanmule_x86_enter ARGS...
#       decides the way (SCANMULE_X86_RUN: "native" or "emulated"), fetching
#       the emulator if needed, and re-runs the calling script with ARGS
#       inside the namespace when 32-bit programs run emulated (a no-op once
#       inside); fails when 32-bit programs cannot be started either way

_x86_emulation_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.x86-emulation"
_scanmule_qemu_i386="$_x86_emulation_dir/qemu-i386"

_scanmule_x86_runs() { /usr/lib/wine/wine --version >/dev/null 2>&1; }

_scanmule_fetch_qemu_i386() {
  [ -x "$_scanmule_qemu_i386" ] && return 0
  local apt_dir="$_x86_emulation_dir/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
    >"$apt_dir/sources.list"
  # An apt configuration of its own: the system's sources, lists and
  # packages stay as they are.
  local opts=(-q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
              -o APT::Architecture=amd64 -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update >/dev/null
  (cd "$apt_dir/download" && rm -f ./*.deb && apt-get "${opts[@]}" download qemu-user >/dev/null)
  dpkg-deb --fsys-tarfile "$apt_dir"/download/qemu-user_*.deb | tar -x -O ./usr/bin/qemu-i386 >"$_scanmule_qemu_i386.part"
  chmod +x "$_scanmule_qemu_i386.part"
  mv "$_scanmule_qemu_i386.part" "$_scanmule_qemu_i386"
  rm -rf "$apt_dir"
}

_scanmule_x86_prepare() {
  [ -n "${SCANMULE_X86_RUN:-}" ] && return 0
  if _scanmule_x86_runs; then
    export SCANMULE_X86_RUN=native
    return 0
  fi
  mkdir -p "$_x86_emulation_dir"
  (
    flock 9
    _scanmule_fetch_qemu_i386
  ) 9>"$_x86_emulation_dir.lock" || {
    echo "== x86: this kernel cannot start 32-bit programs and the emulator could not be fetched" >&2
    return 1
  }
  export SCANMULE_X86_RUN=emulated
}

# Runs a command in a user and mount namespace whose own binfmt_misc sends
# i386 ELF files to qemu-i386. Every process it starts stays inside.
_scanmule_x86_namespace() {
  unshare --user --map-root-user --mount bash -c '
    set -e
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    magic="\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
    mask="\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
    printf "%s\n" ":qemu-i386:M::$magic:$mask:$0:F" >/proc/sys/fs/binfmt_misc/register
    # A Wine server left from another namespace could not read the memory of
    # processes in this one: the prefix gets a server of its own here.
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    export SCANMULE_X86_NAMESPACE=1
    exec "$@"' "$_scanmule_qemu_i386" "$@"
}

scanmule_x86_enter() {
  _scanmule_x86_prepare
  if [ "$SCANMULE_X86_RUN" = emulated ] && [ -z "${SCANMULE_X86_NAMESPACE:-}" ]; then
    local status=0
    _scanmule_x86_namespace bash "$0" "$@" || status=$?
    exit $status
  fi
  if ! _scanmule_x86_runs; then
    echo "== x86: 32-bit programs cannot be started here, not even under the emulator" >&2
    exit 1
  fi
}
