#!/usr/bin/env bash
# The statement-run benchmarks need a server: runs them under the throwaway test cluster.
#   bench/database/compare.sh BUILD_DIR [benchmark args...]
# WENDRIFT_BENCH_ROWS (1,000,000) and WENDRIFT_BENCH_BIG_ROWS (10,000,000) set the row counts.
set -euo pipefail
build=${1:-build-release}
shift || true
cd "$(dirname "$0")/../.."
scripts/pg-test-server.sh "$build/bench/database_bench" --benchmark_filter='Statement' "$@" 2>&1 | grep -v '^export '
