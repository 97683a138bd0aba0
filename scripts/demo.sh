#!/usr/bin/env bash
# Installs what is missing, builds the x64 helper, and runs it as its host
# would: a test host creates the pipe, starts scanmule_x64.exe beside a
# virtual TWAIN DSM with two scanners, sends the request lines of
# scripts/demo/requests.jsonl and prints every request and response.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/paths.sh"

"$here/setup.sh"
"$here/build.sh" x64
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

tree="$build_root/x64"
demo="$build_root/demo"
rm -rf "$demo" && mkdir -p "$demo/work"
cp "$tree/src/apps/scanmule/scanmule_x64.exe" "$demo/"
cp "$tree/virtual_twain/good/"* "$demo/"
cp "$here/demo/scenario.json" "$demo/"

winpath() { echo "Z:${1//\//\\}"; }
echo "== program folder $demo"
ls -1 "$demo"
echo "== protocol exchange (> request, < response)"
code=0
"$here/wine-run" "$tree/tools/test_host/test_host.exe" \
  --env "VIRTUAL_TWAIN_SCENARIO=$(winpath "$demo/scenario.json")" \
  --env "VIRTUAL_TWAIN_JOURNAL=$(winpath "$demo/journal.jsonl")" \
  --env "VEXO_TWAIN_WORK_DIR=$(winpath "$demo/work")" \
  "$(winpath "$demo/scanmule_x64.exe")" -- "$(winpath "$here/demo/requests.jsonl")" 2>"$demo/helper-stderr.txt" || code=$?
echo "== helper exit code: $code"
echo "== TWAIN calls the helper made (from the virtual DSM's journal)"
python3 - "$demo/journal.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    call = json.loads(line)
    if call.get("kind") == "call" and call.get("dat") != "DAT_EVENT":
        print(f'  {call["dg"]}/{call["dat"]}/{call["msg"]} -> {call.get("dest") or "DSM"}: {call["rc"]}')
PY
echo "== work folder"
find "$demo/work" -type f | sed "s|$demo/||"
