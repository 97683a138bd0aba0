#!/usr/bin/env bash
# scripts/wine-test-run against a stand-in wine-run: how each way a test
# program ends is counted.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/scripts/wine-test-run" "$work/"
cat >"$work/wine-run" <<'STAND_IN'
#!/usr/bin/env bash
# Prints the case's lines, then ends as the case says.
printf '%b' "$1"
case $2 in
  killed) kill -KILL $$ ;;
  *) exit "$2" ;;
esac
STAND_IN
chmod +x "$work/wine-run"

passed='[==========] 3 tests ran.\n[  PASSED  ] 3 tests.\n'
failed='[==========] 3 tests ran.\n[  PASSED  ] 2 tests.\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] A.B\n'
running='[ RUN      ] A.B\n'
# name | output | how it ends | wanted exit status
cases=(
  "passed|$passed|0|0"
  "killed after passing|$passed|killed|0"
  "killed after a failure|$failed|killed|137"
  "killed before the verdict|$running|killed|137"
  "exit 0 without a verdict|$running|0|1"
  "failed|$failed|1|1"
)
status=0
for case in "${cases[@]}"; do
  IFS='|' read -r name output end wanted <<<"$case"
  got=0
  "$work/wine-test-run" "$output" "$end" >"$work/log" 2>&1 || got=$?
  if [ "$got" != "$wanted" ]; then
    echo "FAILED: $name: exit $got, wanted $wanted"; sed 's/^/  /' "$work/log"; status=1
  else
    echo "ok: $name"
  fi
done
exit $status
