#!/usr/bin/env bash
# Installs every package the build and the tests need, fetches the x86
# emulator where the kernel cannot start 32-bit programs, and prepares the
# project's own headless Wine prefix. Safe to run twice, or concurrently.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"

packages=(
  cmake ninja-build git ca-certificates
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  googletest nlohmann-json3-dev libspdlog-dev libfmt-dev
  osslsigncode openssl
  wine wine64 wine32:i386
  g++ libzxing-dev libopencv-dev libpng-dev zxing-cpp-tools zint python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

source "$here/package-lock.sh"
setup_lock=/var/lock/scanmule-setup.lock
install_missing() {
  (
    if ! flock -n 9; then
      echo "== waiting for the package lock held by $(scanmule_lock_holder "$setup_lock" || echo "another set-up")"
      flock 9
    fi
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    scanmule_apt_get update -q
    scanmule_apt_get install -y -q --no-install-recommends "${missing[@]}"
  ) 9>"$setup_lock"
}
if ((${#missing[@]})); then
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  scanmule_run install_missing
fi

# The prefix is made where 32-bit programs start, so wineboot fills syswow64.
source "$here/x86-emulation.sh"
scanmule_x86_enter "$@"
scanmule_run "$here/wine-prefix.sh"
