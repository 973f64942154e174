#!/usr/bin/env bash
# Builds in release mode and runs every benchmark program, then each area's extra comparisons
# (bench/<area>/compare.sh, if present). Arguments go to every benchmark program, for example
#   scripts/bench.sh --benchmark_filter=Tokenize
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DWENDRIFT_BUILD_TESTS=OFF \
  -DWENDRIFT_WERROR=OFF >/dev/null
cmake --build build-release -j "$(nproc)" --target wendrift-benchmarks
while read -r name; do
  [ -n "$name" ] || continue
  echo "=== $name"
  "build-release/bench/$name" "$@"
done <build-release/benchmarks.txt
for extra in bench/*/compare.sh; do
  [ -x "$extra" ] || continue
  echo "=== $extra"
  "$extra" build-release
done
