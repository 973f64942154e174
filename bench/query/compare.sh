#!/usr/bin/env bash
# run_query against a bare libpq read, under the throwaway test cluster.
#   bench/query/compare.sh BUILD_DIR [benchmark args...]
# WENDRIFT_BENCH_ROWS (1,000,000) sets the row count of the ten-column table.
set -euo pipefail
build=${1:-build-release}
shift || true
cd "$(dirname "$0")/../.."
scripts/pg-test-server.sh "$build/bench/bench_query" "$@" 2>&1 | grep -v '^export '
