#!/usr/bin/env bash
# The real app's launch to its first mapped window and its quit (SIGTERM 3 s after the start until
# the process has ended), in turns with a small Qt program (window/small_window.cpp) and, when
# given, another build of the app, each start with a fresh home, on a private Xvfb display.
#   bench/shell/compare.sh BUILD_DIR [ROUNDS] [OTHER_APP]
# Prints each program's medians and the app's ratios to the small program, round by round.
# WENDRIFT_BENCH_CORES (unset: any) pins every start, e.g. 4-7.
set -euo pipefail
build=${1:-build-release}
rounds=${2:-10}
other=${3:-}
cd "$(dirname "$0")/../.."
app="$build/Wendrift/wendrift"
[ -x "$app" ] || { echo "no app at $app"; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped"; exit 0; }
work=$(mktemp -d)
xpid=""
cleanup() { [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cc -O2 -o "$work/launch_probe" bench/shell/window/launch_probe.c -lX11
# shellcheck disable=SC2046
c++ -O2 -std=c++20 -fPIC -o "$work/small_window" bench/shell/window/small_window.cpp $(pkg-config --cflags --libs Qt6Widgets)
display=""
for n in $(seq 150 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
sleep 1
pin=()
[ -n "${WENDRIFT_BENCH_CORES:-}" ] && pin=(taskset -c "$WENDRIFT_BENCH_CORES")
programs=("$work/small_window" "$app")
[ -n "$other" ] && programs=("$work/small_window" "$other" "$app")
for ((r = 0; r < rounds; r++)); do
  for p in "${programs[@]}"; do
    home="$work/home"
    rm -rf "$home" && mkdir -p "$home"
    echo "$r $p $(DISPLAY=$display HOME=$home "${pin[@]}" "$work/launch_probe" 3000 "$p" 2>/dev/null)"
  done
done >"$work/runs.txt"
python3 - "$work/runs.txt" "${programs[@]}" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
programs = sys.argv[2:]
runs = {p: {} for p in programs}
for row in rows:
    if len(row) >= 8 and float(row[3]) > 0:
        runs[row[1]][int(row[0])] = {"map": float(row[3]), "quit": float(row[5]), "gone": float(row[7])}
complete = sorted(set.intersection(*(set(runs[p]) for p in programs)))
print(f"{len(complete)} complete rounds")
for p in programs:
    figures = {k: statistics.median(runs[p][r][k] for r in complete) for k in ("map", "quit", "gone")}
    print(f"{p}: median map {figures['map']:.1f} ms, quit {figures['quit']:.1f} ms, window gone {figures['gone']:.1f} ms")
small = programs[0]
for p in programs[1:]:
    for k in ("map", "quit"):
        ratios = [runs[p][r][k] / runs[small][r][k] for r in complete]
        print(f"{p} {k} / small program: median {statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})")
if len(programs) == 3:
    for k in ("map", "quit"):
        ratios = [runs[programs[2]][r][k] / runs[programs[1]][r][k] for r in complete]
        faster = sum(1 for x in ratios if x < 1)
        print(f"app / other {k}: median {statistics.median(ratios):.2f}, faster in {faster} of {len(ratios)}")
PY
