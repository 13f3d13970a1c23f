#!/usr/bin/env bash
# Fuzzes the tech's host interface (fuzz/tech_fuzzer.cpp) for a bounded time,
# starting from the seed corpus in fuzz/corpus. Every failed check, sanitizer
# report, crash and every input that runs longer than the per-input timeout
# is a finding: the step then fails and leaves the input in
# <build>/fuzz-run/findings/ (replay it with: <build>/fuzz/tech_fuzzer <file>).
#
# Budget: about 3 minutes: the clang build about 30 s from scratch, then
# TAMBORIX_FUZZ_SECONDS (default 120) of fuzzing, on up to 4 cores in
# parallel. Needs the packages of scripts/packages.d/reliability.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

build=${TAMBORIX_FUZZ_BUILD:-build-fuzz}
seconds=${TAMBORIX_FUZZ_SECONDS:-120}
per_input=10  # seconds; an input runs well under one

# (a tree made earlier by another generator is made afresh)
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
timeout 120 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAMBORIX_FUZZ=ON -DBUILD_TESTING=OFF \
  -DTAMBORIX_WITH_TOOLS=OFF -DTAMBORIX_WITH_PLUGINS=OFF -DTAMBORIX_WITH_BENCH=OFF >/dev/null
timeout 600 cmake --build "$build" --target tech_fuzzer -j"$(nproc)" >/dev/null
fuzzer=$build/fuzz/tech_fuzzer

work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
log=$work/fuzz.log

# Parallel workers where there are cores to spare; each finding stops the run.
workers=$(( $(nproc) / 2 ))
[ "$workers" -le 4 ] || workers=4
parallel=()
if [ "$workers" -ge 2 ]; then
  parallel=(-fork="$workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
fi

status=0
timeout $((seconds + 120)) "$fuzzer" "${parallel[@]}" -max_total_time="$seconds" \
  -timeout="$per_input" -max_len=4096 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$work/corpus" fuzz/corpus >"$log" 2>&1 || status=$?

# The figures: executions, corpus, coverage (edges and features).
summary=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
echo "fuzz: ${summary:-no progress line} (seeds: $(ls fuzz/corpus | wc -l), corpus now: $(ls "$work/corpus" | wc -l) inputs)"
findings=$(ls "$work/findings" | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  grep -E 'tech_fuzzer:|ERROR:|runtime error|SUMMARY|Test unit written|timeout' "$log" | head -40 >&2 || true
  echo "FAIL: the fuzzer found $findings input(s), exit status $status; see $log and $work/findings" >&2
  exit 1
fi
echo "fuzz: no findings in ${seconds} s"
