#!/usr/bin/env bash
# Installs what is missing, builds, starts the test PostgreSQL, runs every test, stops the
# server, and exits with the tests' status.
#   scripts/test.sh              everything: the main build's tests, the ThreadSanitizer pass and
#                                the fuzzers
#   WENDRIFT_QUICK=1 scripts/test.sh   only the main build's tests
# It closes with the wall and CPU time of each stage, then CTest's summary of the main tests and
# each failed case by name (of the main and the ThreadSanitizer tests), with where it failed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
failed=()
step() { echo; echo "=== $*"; }

# Stage times. CPU is user plus system time of everything the stage ran and waited for, read
# from this shell's own counters (no fork, so the figures stay honest on a loaded machine).
stages=()
ticks=$(getconf CLK_TCK)
clock() {  # sets now_us (wall, microseconds) and now_ticks (CPU of this shell and its children)
  local -a f
  read -r -a f </proc/$$/stat
  now_us=${EPOCHREALTIME/./}
  now_ticks=$((f[13] + f[14] + f[15] + f[16]))
}
timed() {  # timed <stage> <command...>: runs the command, records its times, returns its status
  local name=$1 w0 c0 rc
  shift
  clock
  w0=$now_us c0=$now_ticks
  "$@"
  rc=$?
  clock
  stages+=("$name|$((now_us - w0))|$((now_ticks - c0))")
  return $rc
}
clock
start_us=$now_us start_ticks=$now_ticks
stage_table() {
  clock
  stages+=("total|$((now_us - start_us))|$((now_ticks - start_ticks))")
  echo
  echo "=== stage times (CPU: user + system seconds of every process the stage waited for)"
  printf '%-28s %8s %8s\n' stage wall CPU
  local row name us tk
  for row in "${stages[@]}"; do
    IFS='|' read -r name us tk <<<"$row"
    printf '%-28s %5d:%02d %8d\n' "$name" $((us / 60000000)) $((us / 1000000 % 60)) $((tk / ticks))
  done
}

timed install scripts/install-deps.sh || exit 1

# The layers first: a broken include fails the run before anything is built. So does a lambda
# that captures by copy inside a co_await expression (GCC 12 destroys its captures twice).
step "include layers"
if ! timed "include check" bash -c 'python3 scripts/check-includes.py --self-test && python3 scripts/check-includes.py'; then
  stage_table
  exit 1
fi
step "lambdas in co_await expressions"
if ! timed "await lambda check" bash -c 'python3 scripts/check-await-lambdas.py --self-test && python3 scripts/check-await-lambdas.py'; then
  stage_table
  exit 1
fi

# Less debug information than a local build: line tables (-g1), enough for the sanitizers'
# backtraces.
configure() {  # configure <dir> [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev -DWENDRIFT_CI_DEBUG_INFO=lines "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
}

# Each failing test program names its failed cases in a file here (tests/harness/run-test-program.sh);
# the run closes with them.
export WENDRIFT_TEST_FAILURES
WENDRIFT_TEST_FAILURES=$(mktemp -d)
failed_cases() {
  local file
  for file in "$WENDRIFT_TEST_FAILURES"/* "$WENDRIFT_TEST_FAILURES"/tsan/*; do
    [ -f "$file" ] || continue
    echo "${file#"$WENDRIFT_TEST_FAILURES"/}:"
    sed 's/^/  /' "$file"
  done
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
[ -f scripts/sanitizers/lsan.supp ] && export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
[ -f scripts/sanitizers/tsan.supp ] && export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/scripts/sanitizers/tsan.supp"

# The app is compiled once, in the main tree, and each test program runs whole (a crash makes it
# run each case alone). WENDRIFT_MAIN_SANITIZE=address,undefined builds it with those sanitizers
# (every program passes under them); CI leaves them off: they slow the build, and the tests
# several times over, which the 2-core budget cannot carry.
step "build (debug)"
if ! { timed "configure build" configure build -DCMAKE_BUILD_TYPE=Debug -DWENDRIFT_WERROR=ON \
    -DWENDRIFT_SANITIZE="${WENDRIFT_MAIN_SANITIZE:-}" -DWENDRIFT_TEST_EACH_CASE=OFF -DWENDRIFT_UNITY=ON &&
  timed "build build" cmake --build build -j "$jobs"; }; then
  stage_table
  exit 1
fi

# One budget for all fuzz targets together, split evenly, so adding a target adds no CI time.
run_fuzzers() {
  local targets=() name corpus work seconds
  while IFS='|' read -r name corpus; do
    [ -n "$name" ] && targets+=("$name|$corpus")
  done <build-fuzz/fuzzers.txt
  [ ${#targets[@]} -gt 0 ] || return 0
  seconds=$((${WENDRIFT_FUZZ_BUDGET:-60} / ${#targets[@]}))
  [ "$seconds" -ge 1 ] || seconds=1
  for name in "${targets[@]}"; do
    IFS='|' read -r name corpus <<<"$name"
    work=$(mktemp -d)
    [ -n "$corpus" ] && [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "fuzzing $name for ${seconds}s"
    if ! "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 "$work" >"build-fuzz/$name.log" 2>&1; then
      tail -60 "build-fuzz/$name.log"
      failed+=("fuzzer $name")
    else
      grep -E 'stat::number_of_executed_units' "build-fuzz/$name.log" || true
    fi
    rm -rf "$work"
  done
}

if [ -z "${WENDRIFT_QUICK:-}" ]; then
  # Only the programs labelled tsan are built in the ThreadSanitizer tree, without the app (Qt
  # itself is not built for it); each runs whole, as in the main tree.
  step "build and run the tsan tests"
  if timed "configure tsan" configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DWENDRIFT_SANITIZE=thread \
      -DWENDRIFT_BUILD_APP=OFF -DWENDRIFT_BUILD_BENCHMARKS=OFF -DWENDRIFT_TEST_EACH_CASE=OFF &&
    timed "build tsan" cmake --build build-tsan -j "$jobs" --target wendrift-tsan-tests; then
    WENDRIFT_TEST_FAILURES=$WENDRIFT_TEST_FAILURES/tsan timed "run tsan tests" ctest --test-dir build-tsan -L "^tsan\$" -j "$jobs" --timeout 600 \
      --output-on-failure --no-tests=ignore || failed+=("tsan tests")
  else
    failed+=("tsan build")
  fi

  step "build and run the fuzzers"
  if CC=clang CXX=clang++ timed "configure fuzz" configure build-fuzz -DCMAKE_BUILD_TYPE=Debug \
      -DWENDRIFT_FUZZ=ON -DWENDRIFT_SANITIZE=address,undefined -DWENDRIFT_WERROR=OFF \
      -DWENDRIFT_BUILD_APP=OFF -DWENDRIFT_BUILD_TESTS=OFF -DWENDRIFT_BUILD_BENCHMARKS=OFF &&
    timed "build fuzz" cmake --build build-fuzz -j "$jobs" --target wendrift-fuzzers; then
    timed "run fuzzers" run_fuzzers
  else
    failed+=("fuzzer build")
  fi
fi

# The main tests run last and their summary is held back until the stage table is out, so that
# CTest's summary closes the output.
step "run the tests (with the test PostgreSQL)"
summary=$(mktemp)
timed "run tests" bash -c 'set -o pipefail
  scripts/pg-test-server.sh ctest --test-dir build -j "$1" --timeout 600 --output-on-failure 2>&1 |
    awk -v held="$2" '\''/^[0-9]+% tests passed, / { hold = 1 } hold { print > held; next } { print; fflush() }'\''
' _ "$jobs" "$summary"
status=$?

if [ ${#failed[@]} -gt 0 ]; then
  echo "also failed: ${failed[*]}"
  [ $status -eq 0 ] && status=1
fi
stage_table
echo
cat "$summary"
cases=$(failed_cases)
if [ -n "$cases" ]; then
  echo
  echo "The following test cases FAILED:"
  echo "$cases"
fi
rm -rf "$summary" "$WENDRIFT_TEST_FAILURES"
exit $status
