#!/usr/bin/env bash
# Runs one GoogleTest program whole, as one CTest test, so that a sanitized program pays its
# start-up once rather than once per case. A crash must hide nothing: when the whole run ends
# without a complete report (a crash, an abort, a sanitizer stop, its time limit), every case is
# run again in a process of its own, and each failing case is named.
#   run-test-program.sh <program> [seconds for the whole run]
# With WENDRIFT_TEST_FAILURES set to a folder, a failing program leaves there a file named after
# it with one line per failed case ("Suite.Case  file:line ..."), for scripts/test.sh's summary.
set -uo pipefail
program=$1
limit=${2:-540}
name=$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

note_failures() {  # note_failures <lines>: records the failed cases for the run's summary
  [ -n "${WENDRIFT_TEST_FAILURES:-}" ] || return 0
  mkdir -p "$WENDRIFT_TEST_FAILURES"
  printf '%s\n' "$1" >>"$WENDRIFT_TEST_FAILURES/$name"
}

timeout --kill-after=10 "$limit" "$program" --gtest_output="json:$work/report.json"
status=$?
[ $status -eq 0 ] && exit 0

# A report exists only when the program reached its end: the failures are then all named above,
# by GoogleTest itself, and the report says where each failed.
if [ -s "$work/report.json" ] && grep -q '"testsuites"' "$work/report.json"; then
  note_failures "$(python3 - "$work/report.json" "$status" <<'PY'
import json, os, sys
report = json.load(open(sys.argv[1]))
lines = []
for suite in report.get("testsuites", []):
    for case in suite.get("testsuite", []):
        failures = case.get("failures") or []
        if not failures:
            continue
        # GoogleTest's failure text opens with "path:line"; the file's name is enough here.
        where = []
        for failure in failures:
            head = failure.get("failure", "").split("\n", 1)[0]
            spot = os.path.basename(head.split(" ", 1)[0]).rstrip(":")
            if spot and spot not in where:
                where.append(spot)
        lines.append(f"{suite['name']}.{case['name']}  {' '.join(where)}".rstrip())
print("\n".join(lines) if lines else f"(status {sys.argv[2]}, no failed case in the report)")
PY
)"
  exit $status
fi

echo
echo "=== $name ended with status $status before finishing; running each case alone"
cases=$("$program" --gtest_list_tests | awk '
  /^[^ ]/ { suite = $1; next }
  /^  / { print suite $1 }')
failed=()
for case in $cases; do
  timeout --kill-after=10 300 "$program" --gtest_filter="$case" >"$work/case.log" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    failed+=("$case")
    echo "--- $case (status $rc)"
    tail -n 60 "$work/case.log"
  fi
done
echo "=== cases that failed alone: ${#failed[@]}"
printf '  %s\n' "${failed[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  note_failures "$(for case in "${failed[@]}"; do echo "$case  (alone; the whole run ended with status $status)"; done)"
else
  note_failures "(whole run ended with status $status; every case passed alone)"
fi
exit 1
