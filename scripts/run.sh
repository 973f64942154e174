#!/usr/bin/env bash
# Installs what is missing, builds the app in release mode and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRIFT_BUILD_TESTS=OFF \
  -DWENDRIFT_BUILD_BENCHMARKS=OFF -DWENDRIFT_WERROR=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target wendrift

# A user copy of the desktop entry that names this build, so "wendrift:" links reach it. The path
# is quoted as desktop entries require: inside double quotes \ " ` $ take a backslash, the
# value's own escaping doubles every backslash, and % is doubled.
binary="$(pwd)/build-run/Wendrift/wendrift"
quoted=$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
while IFS= read -r line; do
  case $line in
    Exec=*) printf 'Exec="%s" %%u\n' "$quoted" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < Wendrift/resources/wendrift.desktop > "$apps/wendrift.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$apps" 2>/dev/null || true
exec "$binary" "$@"
