#!/usr/bin/env bash
# Installs what is missing, builds the app in release mode and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRIFT_BUILD_TESTS=OFF \
  -DWENDRIFT_BUILD_BENCHMARKS=OFF -DWENDRIFT_WERROR=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target wendrift
exec build-run/Wendrift/wendrift "$@"
