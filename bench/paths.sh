#!/usr/bin/env bash
# The engine on each of its paths, the tech's Process and its memory, in one
# run: ROUNDS rounds, each running the scalar program (tamborix_bench_scalar:
# the engine built without its SSE2 paths) and then the main one
# (tamborix_bench: the SSE2 baseline, the AVX2 kernels, the oracle, Process
# and the footprint, in random order) on the same core, so that a change of
# the machine's load reaches every path alike. bench/tables.py then prints
# the medians over all rounds as Markdown, and tamborix_bench_pairs times
# the SSE2 baseline against the AVX2 kernels in pairs of short bursts (the
# steadier comparison on a loaded machine), with the machine's load before
# and after.
#
#   bench/paths.sh [BUILD_DIR]        (default build/)
#
# Environment: ROUNDS (7), CORE (the core to pin to, 2; empty: no pinning),
# PAIRS (bursts of tamborix_bench_pairs, 400, run after the rounds),
# MIN_TIME (seconds per benchmark and round, 0.3), FILTER (a benchmark
# filter for both programs, default all), OUT (where the JSON of each round
# goes; default a new directory under /tmp, kept and named at the end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${ROUNDS:-7}
core=${CORE-2}
min_time=${MIN_TIME:-0.3}
filter=${FILTER:-.}
out=${OUT:-$(mktemp -d /tmp/tamborix-paths.XXXXXX)}
mkdir -p "$out"

programs=("$build/bench/tamborix_bench_scalar" "$build/bench/tamborix_bench")
for need in "${programs[@]}"; do
  [ -x "$need" ] || { echo "missing $need: build the project first" >&2; exit 1; }
done
pin=()
[ -n "$core" ] && pin=(taskset -c "$core")

uptime >"$out/load-before.txt"
for ((r = 1; r <= rounds; ++r)); do
  for program in "${programs[@]}"; do
    name=$(basename "$program")
    "${pin[@]}" "$program" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
      --benchmark_enable_random_interleaving=true \
      --benchmark_out="$out/$name-round$r.json" --benchmark_out_format=json >/dev/null
  done
  echo "round $r of $rounds done" >&2
done
uptime >"$out/load-after.txt"

"$root/bench/tables.py" "$out"/*.json
echo
pairs=$build/bench/tamborix_bench_pairs
if [ -x "$pairs" ]; then
  echo "#### SSE2 against AVX2 in pairs of bursts, 48000 Hz, leveling on"
  echo
  "${pin[@]}" "$pairs" "${PAIRS:-400}" 200
  echo
  echo "Medians over ${PAIRS:-400} pairs of bursts of 200 blocks, timed by the thread's CPU clock."
fi
echo
echo "Machine load before the rounds: $(sed 's/.*load average/load average/' "$out/load-before.txt");" \
  "after: $(sed 's/.*load average/load average/' "$out/load-after.txt")." \
  "${core:+Pinned to core $core.} $rounds rounds, the JSON in $out."
