#!/usr/bin/env bash
# The run benchmarks need a server and psql: runs them under the throwaway test cluster.
#   bench/run/compare.sh BUILD_DIR [benchmark args...]
# WENDRIFT_BENCH_RUN_ROWS (1,000,000) and WENDRIFT_BENCH_RUN_BIG_ROWS (10,000,000) set the row counts.
set -euo pipefail
build=${1:-build-release}
shift || true
cd "$(dirname "$0")/../.."
scripts/pg-test-server.sh "$build/bench/run_bench" "$@" 2>&1 | grep -v '^export '
