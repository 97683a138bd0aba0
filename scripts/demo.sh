#!/usr/bin/env bash
# Installs what is missing, builds the helpers, and runs the x64 helper as
# its host would: a test host creates the pipe, starts scanmule_x64.exe beside
# a virtual TWAIN DSM with two scanners (and the 32-bit helper with its own
# DSM in "x86"), sends the request lines of scripts/demo/requests.jsonl and
# prints every request and response. One source is scanned directly, the
# other through its bridge id in the 32-bit child helper. Scans run in the
# background, so the demo gives them a moment before polling them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"
source "$here/x86-emulation.sh"

# Installing and building say nothing here unless they fail: the demo's
# output is the protocol, the journal and the files.
build_log="$build_root/demo-build.log"
mkdir -p "$build_root"
if ! "$here/setup.sh" >"$build_log" 2>&1; then
  cat "$build_log"
  echo "== setting up failed (log: $build_log)"
  exit 1
fi
scanmule_x86_enter "$@"
if ! "$here/build.sh" x86 x64 >>"$build_log" 2>&1; then
  cat "$build_log"
  echo "== building failed (log: $build_log)"
  exit 1
fi
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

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
  *) echo "== 32-bit programs run under qemu-i386 here (this kernel cannot start them)" ;;
esac
echo "== protocol exchange (> request, < response)"
requests() {
  while IFS= read -r line; do
    case "$line" in
      *'"twain-bridge-scan-'*) sleep 8 ;;
      *'"twain.scan_get"'*) sleep 2 ;;
    esac
    printf '%s\n' "$line"
  done <"$here/demo/requests.jsonl"
}
code=0
requests | "$here/wine-run" "$tree/tools/test_host/test_host.exe" \
  --env "VIRTUAL_TWAIN_SCENARIO=$(winpath "$demo/scenario.json")" \
  --env "VIRTUAL_TWAIN_JOURNAL=$(winpath "$demo/journal.jsonl")" \
  --env "VEXO_TWAIN_WORK_DIR=$(winpath "$demo/work")" \
  "$(winpath "$demo/scanmule_x64.exe")" 2>"$demo/helper-stderr.txt" || code=$?
echo "== helper exit code: $code"
echo "== TWAIN calls, and which process made them (from the virtual DSMs' journal)"
python3 - "$demo/journal.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    call = json.loads(line)
    if call.get("kind") == "call" and call.get("dat") != "DAT_EVENT":
        who = f'{call["arch"]} pid {call["pid"]}'
        print(f'  [{who}] {call["dg"]}/{call["dat"]}/{call["msg"]} -> {call.get("dest") or "DSM"}: {call["rc"]}')
PY
echo "== files in the work folder (page files of the scan, log, state trace)"
find "$demo/work" -type f | sort | while IFS= read -r file; do
  printf '  %-60s %8d bytes\n' "${file#"$demo/"}" "$(stat -c %s "$file")"
done
