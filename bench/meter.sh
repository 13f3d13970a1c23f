#!/usr/bin/env bash
# The loudness meter's targets, from one run: `tamborix measure` beside
# libebur128 fed the same buffers (tamborix_bench_meter, integrated loudness,
# range and true peak) and ffmpeg's `ebur128=peak=true`; `tamborix level`
# with its default report and with `--preset podcast` beside `--no-report`,
# on one core; and `tamborix level` beside `--no-report` with cores to
# spare (the meters on threads of their own). Files from
# bench/make_content.cpp (varied content, 48000 Hz float WAV in a directory
# in memory): 10 minutes of stereo, 5 minutes of 5.1 and of 7.1, and 8
# minutes of dense speech in stereo (where delivery's limiter stays idle). The
# commands of a file run one after the other, RUNS rounds of them; the
# tables give the medians and the median of each round's ratio, as
# Markdown, after the machine's load.
#
#   bench/meter.sh [BUILD_DIR]        (default build/)
#
# Environment: RUNS (5), CORE (the one core, 2), CORES (the cores for the
# runs with cores to spare, "2-5"), WORK (scratch directory; default a new
# one under /dev/shm, removed after). Needs ffmpeg (scripts/packages.d/bench.txt)
# and a build with the tool and the benchmarks. Not part of CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-5}
core=${CORE:-2}
cores=${CORES:-2-5}
tamborix=$build/tools/tamborix
content=$build/bench/tamborix_bench_content
meter=$build/bench/tamborix_bench_meter
for need in "$tamborix" "$content" "$meter"; do
  [ -x "$need" ] || { echo "missing $need: build the project first" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing" >&2; exit 1; }
source "$root/bench/work_dir.sh" meter

"$content" 2 600 "$work/stereo.wav"
"$content" 6 300 "$work/surround51.wav"
"$content" 8 300 "$work/surround71.wav"
"$content" 2 480 "$work/speech-stereo.wav" speech
files="stereo surround51 surround71 speech-stereo"

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Runs a command on the given cores; prints "wall cpu".
timed() {
  local on=$1
  shift
  local line
  line=$({ TIMEFORMAT='%3R %3U %3S'; time taskset -c "$on" "$@" >/dev/null 2>&1; } 2>&1)
  awk '{print $1, $2 + $3}' <<<"$line"
}

# name -> "wall cpu" lists over the rounds; ratios per round.
declare -A wall cpu
add() { wall[$1]+="$2 "; cpu[$1]+="$3 "; }
med() { tr ' ' '\n' <<<"$1" | grep . | median; }

echo "Machine load before the runs: $(uptime | sed 's/.*load average/load average/')"
echo
for file in $files; do
  in=$work/$file.wav
  out=$work/out.wav
  side=()
  [ "$file" = surround71 ] && side=(--side-pair)
  for ((r = 0; r < runs; ++r)); do
    while IFS=$'\t' read -r name seconds; do add "$file:$name" 0 "$seconds"; done \
      < <(taskset -c "$core" "$meter" --tsv "$in")
    read -r w c <<<"$(timed "$core" "$tamborix" measure -q "$in")"; add "$file:measure" "$w" "$c"
    read -r w c <<<"$(timed "$core" ffmpeg -nostdin -v error -i "$in" -af ebur128=peak=true -f null -)"
    add "$file:ffmpeg" "$w" "$c"
    read -r w c <<<"$(timed "$core" "$tamborix" level -q --no-report "${side[@]}" "$in" "$out")"
    add "$file:noreport" "$w" "$c"
    read -r w c <<<"$(timed "$core" "$tamborix" level -q "${side[@]}" "$in" "$out")"
    add "$file:report" "$w" "$c"
    read -r w c <<<"$(timed "$core" "$tamborix" level -q --preset podcast "${side[@]}" "$in" "$out")"
    add "$file:podcast" "$w" "$c"
    read -r w c <<<"$(timed "$cores" "$tamborix" level -q --no-report "${side[@]}" "$in" "$out")"
    add "$file:noreport-cores" "$w" "$c"
    read -r w c <<<"$(timed "$cores" "$tamborix" level -q "${side[@]}" "$in" "$out")"
    add "$file:report-cores" "$w" "$c"
  done
done

# The median of the per-round ratios a / b of the CPU (or wall) lists.
ratio() {
  paste -d' ' <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) |
    awk '{print ($2 > 0 ? $1 / $2 : 0)}' | median
}

echo "### Measuring, one core (core $core): CPU seconds"
echo
echo "| file | tamborix measure | libebur128, same buffers | ffmpeg ebur128=peak=true | libebur128 / measure | ffmpeg / measure | meter alone (in-process) |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for file in $files; do
  printf '| %s | %.3f | %.3f | %.3f | %.1fx | %.1fx | %.3f |\n' "$file" \
    "$(med "${cpu[$file:measure]}")" "$(med "${cpu[$file:libebur128]}")" "$(med "${cpu[$file:ffmpeg]}")" \
    "$(ratio "${cpu[$file:libebur128]}" "${cpu[$file:measure]}")" \
    "$(ratio "${cpu[$file:ffmpeg]}" "${cpu[$file:measure]}")" "$(med "${cpu[$file:meter]}")"
done
echo
echo "### Leveling with the report, one core (core $core): CPU seconds"
echo
echo "| file | level --no-report | level (default report) | level --preset podcast | report / no-report | podcast / no-report |"
echo "|---|---:|---:|---:|---:|---:|"
for file in $files; do
  printf '| %s | %.3f | %.3f | %.3f | %.2fx | %.2fx |\n' "$file" \
    "$(med "${cpu[$file:noreport]}")" "$(med "${cpu[$file:report]}")" "$(med "${cpu[$file:podcast]}")" \
    "$(ratio "${cpu[$file:report]}" "${cpu[$file:noreport]}")" \
    "$(ratio "${cpu[$file:podcast]}" "${cpu[$file:noreport]}")"
done
echo
echo "### Leveling with the report, cores $cores: wall seconds"
echo
echo "| file | level --no-report | level (default report) | report / no-report |"
echo "|---|---:|---:|---:|"
for file in $files; do
  printf '| %s | %.3f | %.3f | %.2fx |\n' "$file" \
    "$(med "${wall[$file:noreport-cores]}")" "$(med "${wall[$file:report-cores]}")" \
    "$(ratio "${wall[$file:report-cores]}" "${wall[$file:noreport-cores]}")"
done
echo
echo "Medians of $runs interleaved rounds; ratios are the median of each round's ratio."
echo "Machine load after the runs: $(uptime | sed 's/.*load average/load average/')"
