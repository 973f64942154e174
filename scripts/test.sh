#!/usr/bin/env bash
# Installs what is missing, builds, starts the test PostgreSQL, runs every test, stops the
# server, and exits with the tests' status.
#   scripts/test.sh              everything: the main build's tests, the sanitizer passes and the fuzzers
#   WENDRIFT_QUICK=1 scripts/test.sh   only the main build's tests
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1

jobs=$(nproc)
failed=()
step() { echo; echo "=== $*"; }

configure() {  # configure <dir> [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
}

step "build (debug)"
configure build -DCMAKE_BUILD_TYPE=Debug -DWENDRIFT_WERROR=ON &&
  cmake --build build -j "$jobs" || exit 1

if [ -z "${WENDRIFT_QUICK:-}" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  [ -f scripts/sanitizers/lsan.supp ] && export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
  [ -f scripts/sanitizers/tsan.supp ] && export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/scripts/sanitizers/tsan.supp"

  # Only the tests labelled for a pass are built in its tree. The app's own tests run under
  # ASan too; under TSan only the package tests do (Qt itself is not built for it).
  for pass in asan:address,undefined:ON tsan:thread:OFF; do
    IFS=: read -r label sanitize with_app <<<"$pass"
    step "build and run the $label tests"
    if configure "build-$label" -DCMAKE_BUILD_TYPE=Debug -DWENDRIFT_SANITIZE="$sanitize" \
        -DWENDRIFT_BUILD_APP="$with_app" -DWENDRIFT_BUILD_BENCHMARKS=OFF &&
      cmake --build "build-$label" -j "$jobs" --target "wendrift-$label-tests"; then
      ctest --test-dir "build-$label" -L "^$label\$" -j "$jobs" --timeout 600 --output-on-failure \
        --no-tests=ignore || failed+=("$label tests")
    else
      failed+=("$label build")
    fi
  done

  step "build and run the fuzzers"
  if CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=Debug -DWENDRIFT_FUZZ=ON \
      -DWENDRIFT_SANITIZE=address,undefined -DWENDRIFT_WERROR=OFF -DWENDRIFT_BUILD_APP=OFF \
      -DWENDRIFT_BUILD_TESTS=OFF -DWENDRIFT_BUILD_BENCHMARKS=OFF &&
    cmake --build build-fuzz -j "$jobs" --target wendrift-fuzzers; then
    while IFS='|' read -r name seconds corpus; do
      [ -n "$name" ] || continue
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
    done <build-fuzz/fuzzers.txt
  else
    failed+=("fuzzer build")
  fi
fi

# The main tests run last, so that CTest's summary closes the output.
step "run the tests (with the test PostgreSQL)"
scripts/pg-test-server.sh ctest --test-dir build -j "$jobs" --timeout 600 --output-on-failure
status=$?

if [ ${#failed[@]} -gt 0 ]; then
  echo "also failed: ${failed[*]}"
  [ $status -eq 0 ] && status=1
fi
exit $status
