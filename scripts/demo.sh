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

# Setting up and building show only their step lines ("== ...") and, while
# a tree builds, every 30 s how far it is; the whole of their output goes to
# the log. A step that fails says why in its closing line.
build_log="$build_root/demo-build.log"
show_steps() {
  local line="" rest="" status tree="" done_of="" shown=$SECONDS
  while :; do
    status=0
    IFS= read -r -t 5 rest || status=$?
    line+=$rest
    # Past 128: no whole line came within 5 s; what came is kept.
    if ((status <= 128)); then
      # The build's own count starts after ninja has checked whether the
      # tree must be configured again, which it counts apart.
      case $line in
        "== building the "*) tree=${line#== building the }; tree=${tree%% *}; done_of="" ;;
        "["[0-9]*/[0-9]*"] Re-checking globbed directories"* | \
          "["[0-9]*/[0-9]*"] Re-running CMake"*) ;;
        "["[0-9]*/[0-9]*"]"*) done_of=${line%%]*}; done_of=${done_of#[} ;;
      esac
      [[ $line != "== "* ]] || { echo "$line"; shown=$SECONDS; }
      line=""
      ((status == 0)) || break
    fi
    if [ -n "$done_of" ] && ((SECONDS - shown >= 30)); then
      echo "== building the $tree tree: ${done_of%/*} of ${done_of#*/} steps done"
      shown=$SECONDS
    fi
  done
}
logged() { "$@" 2>&1 | tee -a "$build_log" | show_steps; }
step_start=0
run_step() {  # run_step NAME COMMAND...
  step_start=$(wc -l <"$build_log")
  scanmule_run_with_locks logged "${@:2}" || failed "$1"
}
failed() {
  local output why
  output=$(tail -n +$((step_start + 1)) "$build_log")
  why=$(sed -n 's/^== \(.*\(could not\|cannot\|failed\).*\)/\1/p' <<<"$output" | tail -n 1)
  [ -n "$why" ] || why=$(grep -v '^[[:space:]]*$' <<<"$output" | tail -n 1)
  # What the step printed besides its step lines, which were shown.
  tail -n 30 "$build_log" | grep -v '^== ' || true
  echo "== demo failed: $1: ${why:-it printed nothing} (log: $build_log)"
  exit 1
}
mkdir -p "$build_root"
if [ -z "${SCANMULE_X86_NAMESPACE:-}" ]; then
  # One demo at a time in a clone: they share its trees, log and folder.
  # The lock (descriptor 9) is kept across the re-run in the x86 namespace.
  exec 9>"$build_root/demo.lock"
  if ! flock -n -x 9; then
    echo "== another demo is running in this clone: waiting for it to end"
    scanmule_run_with_locks flock -x 9
  fi
  : >"$build_log"
  echo "== setting up: packages, the x86 emulator where needed, the Wine prefix (log: $build_log)"
  run_step "setting up" "$here/setup.sh"
fi
scanmule_wine_session_begin
scanmule_x86_enter "$@"
# Only what the demo runs: the helpers, the test host and the virtual DSMs.
run_step building "$here/build.sh" x86:scanmule,virtual_twain_good \
  x64:scanmule,test_host,virtual_twain_good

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
# The helper's output goes to its file inside the step only: the script's
# own lines (the one saying it was stopped) keep to the script's output.
exchange() { python3 "$here/demo/drive.py" "$@" 2>"$demo/helper-stderr.txt"; }
status=0
scanmule_run exchange "$demo/journal.jsonl" -- \
  "$here/wine-run" "$tree/tools/test_host/test_host.exe" \
  --env "VIRTUAL_TWAIN_SCENARIO=$(winpath "$demo/scenario.json")" \
  --env "VIRTUAL_TWAIN_JOURNAL=$(winpath "$demo/journal.jsonl")" \
  --env "VEXO_TWAIN_WORK_DIR=$(winpath "$demo/work")" \
  "$(winpath "$demo/scanmule_x64.exe")" || status=$?
echo "== files in the work folder (page files of the scans, logs, state traces)"
find "$demo/work" -type f | sort | while IFS= read -r file; do
  printf '  %-60s %8d bytes\n' "${file#"$demo/"}" "$(stat -c %s "$file")"
done
exit $status
