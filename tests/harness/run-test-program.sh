#!/usr/bin/env bash
# Runs one GoogleTest program whole, as one CTest test, so that a sanitized program pays its
# start-up once rather than once per case. A crash must hide nothing: when the whole run ends
# without a complete report (a crash, an abort, a sanitizer stop, its time limit), every case is
# run again in a process of its own, and each failing case is named.
#   run-test-program.sh <program> [seconds for the whole run]
set -uo pipefail
program=$1
limit=${2:-540}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

timeout --kill-after=10 "$limit" "$program" --gtest_output="json:$work/report.json"
status=$?
[ $status -eq 0 ] && exit 0

# A report exists only when the program reached its end: the failures are then all named above,
# by GoogleTest itself.
if [ -s "$work/report.json" ] && grep -q '"testsuites"' "$work/report.json"; then
  exit $status
fi

echo
echo "=== $(basename "$program") ended with status $status before finishing; running each case alone"
cases=$("$program" --gtest_list_tests | awk '
  /^[^ ]/ { suite = $1; next }
  /^  / { print suite $1 }')
failed=()
for name in $cases; do
  timeout --kill-after=10 300 "$program" --gtest_filter="$name" >"$work/case.log" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    failed+=("$name")
    echo "--- $name (status $rc)"
    tail -n 60 "$work/case.log"
  fi
done
echo "=== cases that failed alone: ${#failed[@]}"
printf '  %s\n' "${failed[@]}"
exit 1
