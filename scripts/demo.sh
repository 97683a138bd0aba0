#!/usr/bin/env bash
# Installs what is missing, builds the helpers, and runs the x64 helper as
# its host would: a test host creates the pipe, starts scanmule_x64.exe beside
# a virtual TWAIN DSM with two scanners (and the 32-bit helper with its own
# DSM in "x86"), and demo/drive.py holds the conversation: one source is
# scanned directly, the other through its bridge id in the 32-bit child
# helper, each scan polled until it ends before its session is closed.
# Exits non-zero, naming the step, when an answer it depends on is wrong.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"
source "$here/x86-emulation.sh"

# Setting up and building show only their step lines ("== ..."); the whole
# of their output goes to the log.
build_log="$build_root/demo-build.log"
logged() { "$@" 2>&1 | tee -a "$build_log" | { grep --line-buffered '^== ' || true; }; }
failed() {
  tail -n 30 "$build_log"
  echo "== demo failed: $1 (log: $build_log)"
  exit 1
}
mkdir -p "$build_root"
if [ -z "${SCANMULE_X86_NAMESPACE:-}" ]; then
  : >"$build_log"
  echo "== setting up: packages, the x86 emulator where needed, the Wine prefix (log: $build_log)"
  scanmule_run logged "$here/setup.sh" || failed "setting up"
fi
scanmule_wine_session_begin
scanmule_x86_enter "$@"
scanmule_run logged "$here/build.sh" x86 x64 || failed "building"

tree="$build_root/x64"
demo="$build_root/demo"
rm -rf "$demo" && mkdir -p "$demo/work"
cp "$tree/src/apps/scanmule/scanmule_x64.exe" "$demo/"
cp "$tree/virtual_twain/good/"* "$demo/"
mkdir -p "$demo/x86"
cp "$build_root/x86/src/apps/scanmule/scanmule_x86.exe" "$demo/"
cp "$build_root/x86/virtual_twain/good/"* "$demo/x86/"
cp "$here/demo/scenario.json" "$demo/"

winpath() { echo "Z:${1//\//\\}"; }
echo "== program folder $demo"
(cd "$demo" && find . -type f | sort | sed 's#^\./#  #')
case "$SCANMULE_X86_RUN" in
  native) echo "== 32-bit programs start natively here" ;;
  *) echo "== 32-bit programs run under qemu-i386 here" ;;
esac
echo "== protocol exchange (> request, < response; the helper's own output: $demo/helper-stderr.txt)"
status=0
scanmule_run python3 "$here/demo/drive.py" "$demo/journal.jsonl" -- \
  "$here/wine-run" "$tree/tools/test_host/test_host.exe" \
  --env "VIRTUAL_TWAIN_SCENARIO=$(winpath "$demo/scenario.json")" \
  --env "VIRTUAL_TWAIN_JOURNAL=$(winpath "$demo/journal.jsonl")" \
  --env "VEXO_TWAIN_WORK_DIR=$(winpath "$demo/work")" \
  "$(winpath "$demo/scanmule_x64.exe")" 2>"$demo/helper-stderr.txt" || status=$?
echo "== files in the work folder (page files of the scans, logs, state traces)"
find "$demo/work" -type f | sort | while IFS= read -r file; do
  printf '  %-60s %8d bytes\n' "${file#"$demo/"}" "$(stat -c %s "$file")"
done
exit $status
