#!/usr/bin/env bash
# Benchmark of what one CI run costs: clones the given commit (HEAD by default) into a fresh
# folder, runs .ci/run there as CI does (CI=true, no input) pinned to two cores, and prints
# scripts/test.sh's stage table, the total wall and CPU time, the lines of C++ and the CPU-seconds
# per thousand lines. Nothing is cached between runs: the clone starts without builds or
# node_modules (the Debian packages are whatever this machine has installed).
#   scripts/ci-time.sh [commit]          WENDRIFT_CI_CORES=0,1 picks the cores (taskset list)
# Other work on the machine's remaining cores still shares its memory and caches: note the load
# averages printed with the figures.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")
cores=${WENDRIFT_CI_CORES:-0,1}

work=$(mktemp -d /tmp/wendrift-ci-time.XXXXXX)
git clone -q --no-hardlinks "$repo" "$work/main"
git -C "$work/main" checkout -q --detach "$commit"
# CI lays a read-only copy of shared/ beside the clone.
if [ -d "$repo/../shared" ]; then
  cp -r "$repo/../shared" "$work/shared"
  chmod -R a-w "$work/shared"
fi

lines=$(cd "$work/main" && find packages Wendrift tests bench -type f \( -name '*.cpp' -o -name '*.h' \) \
  -print0 | xargs -0 cat | wc -l)
log="/tmp/wendrift-ci-time-${commit:0:10}-$(date +%Y%m%d-%H%M%S).log"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "ci-time: $commit on cores $cores in $work (log: $log)"

TIMEFORMAT='%R %U %S'
set +e
{ time (cd "$work/main" && CI=true taskset -c "$cores" bash .ci/run </dev/null >"$log" 2>&1); } 2>"$work/time"
status=$?
set -e
read -r real user sys <"$work/time"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "commit $commit, exit status $status, cores $cores ($(taskset -c "$cores" nproc) of $(nproc))"
echo "load average before: $load_before, after: $load_after (includes other work on the other cores)"
sed -n '/^=== stage times/,/^total /p' "$log"
awk -v r="$real" -v u="$user" -v s="$sys" -v l="$lines" 'BEGIN {
  cpu = u + s
  printf "wall %d:%02d, CPU %.0f s (user %.0f + system %.0f)\n", r / 60, r % 60, cpu, u, s
  printf "C++ lines (.cpp/.h in packages, Wendrift, tests, bench): %d; CPU-seconds per thousand lines: %.1f\n", l, cpu / (l / 1000)
}'
echo "CTest summary of the main tests:"
grep -E "^[0-9]+% tests passed|^Total Test time" "$log" | tail -n 2
chmod -R u+w "$work"
rm -rf "$work"
exit $status
