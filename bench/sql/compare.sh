#!/usr/bin/env bash
# Times wendrift-sql-format (SQLFormatter; the figure includes starting the program and reading
# and writing the file) next to pg_format on the same generated 100 KB and 1 MB scripts.
# Argument: the release build directory.
set -euo pipefail
build=${1:?usage: compare.sh <release build dir>}
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/../../packages/WendriftSQL/tests/lexical-corpus"
cmake --build "$build" --target wendrift-sql-format >/dev/null
tool="$build/bench/wendrift-sql-format"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The ASCII scripts of the corpus, repeated whole up to the size.
make_script() {  # make_script <bytes> <file>
  : >"$2"
  while [ "$(stat -c %s "$2")" -lt "$1" ]; do
    cat "$corpus"/schema.sql "$corpus"/functions.sql "$corpus"/queries.sql "$corpus"/changes.sql >>"$2"
  done
}

# Best of <runs> wall-clock runs, in milliseconds.
best_ms() {  # best_ms <runs> <command...>
  local runs=$1 best=""
  shift
  for _ in $(seq "$runs"); do
    local start end ms
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

for size in 102400 1048576; do
  file="$work/script-$size.sql"
  make_script "$size" "$file"
  bytes=$(stat -c %s "$file")
  ours=$(best_ms 5 "$tool" "$file")
  if command -v pg_format >/dev/null; then
    # pg_format needs minutes for a megabyte: one run there.
    theirs=$(best_ms "$([ "$size" -gt 200000 ] && echo 1 || echo 3)" pg_format "$file")
  else
    theirs="n/a (pg_format not installed)"
  fi
  echo "format $bytes bytes: wendrift-sql-format ${ours} ms, pg_format ${theirs} ms"
done
