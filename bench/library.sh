#!/usr/bin/env bash
# A library leveled on many cores: `tamborix level --no-report --jobs N
# --out-dir` beside GNU parallel running ffmpeg's dynaudnorm and loudnorm
# filters and sox's compand, one file per job, N at once, for N = 1, 4 and
# every core. The library is generated: FILES files (200) of mixed lengths
# from 10 s to 10 min, stereo and 5.1, 44100 and 48000 Hz, 16-bit WAV, with
# varied content (bench/make_content.cpp); about 3 hours of audio in all.
# Every command writes 16-bit WAV. The rounds are interleaved (each round
# runs every command at every N once), so that the load of a shared machine
# falls on all of them alike; the table gives the median wall time, the
# audio hours per wall-clock minute, the scaling from 1 job to N
# (rate at N / (N x rate at 1)) and the load average around the runs, as
# Markdown.
#
#   bench/library.sh [BUILD_DIR]        (default build/)
#
# Environment: ROUNDS (3), LOUDNORM_ROUNDS (1: loudnorm takes longer than
# all the rest together, so it runs in the first rounds only), JOBS (the N to run; default "1 4 <all cores>"),
# FILES (200), PEERS (dynaudnorm loudnorm compand), WORK (scratch folder;
# default a new one under /tmp, removed after), OUT (the output folder,
# emptied before every run; default WORK/out; a folder in memory such as
# /dev/shm/x leaves the disk out: tamborix flushes every output to disk
# before renaming it into place, the peers do not). Needs ffmpeg, sox and GNU
# parallel (scripts/packages.d/library.txt) and the tool and the content
# generator built. Not part of CI: a full run takes about half an hour,
# most of it loudnorm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${ROUNDS:-3}
loudnorm_rounds=${LOUDNORM_ROUNDS:-1}
files=${FILES:-200}
cores=$(nproc)
jobs_list=${JOBS:-"1 4 $cores"}
peers=${PEERS:-"dynaudnorm loudnorm compand"}

tamborix=$build/tools/tamborix
content=$build/bench/tamborix_bench_content
for need in "$tamborix" "$content"; do
  [ -x "$need" ] || { echo "missing $need: build the project first" >&2; exit 1; }
done
for tool in ffmpeg sox parallel; do
  command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tamborix-library.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
lib=$work/lib
out=${OUT:-$work/out}
# The tool as it was when the run began (a rebuild meanwhile changes nothing).
cp "$tamborix" "$work/tamborix"
tamborix=$work/tamborix

# ------------------------------------------------------------- the library
# File k: its length (70 % of 10 to 30 s, 25 % of 40 s to 2 min, 5 % of 5 to
# 10 min), its channels (every fourth 5.1) and rate (every third 44100 Hz),
# from a fixed sequence; the rate is in the name (the peers need it).
plan() {
  awk -v n="$files" 'BEGIN {
    srand(18);
    for (k = 0; k < n; ++k) {
      u = rand(); v = rand();
      if (u < 0.70) s = 10 + 20 * v; else if (u < 0.95) s = 40 + 80 * v; else s = 300 + 300 * v;
      ch = (k % 4 == 3) ? 6 : 2;
      rate = (k % 3 == 2) ? 44100 : 48000;
      shelf = sprintf("shelf%d", k % 5);
      printf "%s %d %.1f %d\n", shelf, ch, s, rate;
    }
  }'
}
make_one() {  # index shelf channels seconds rate
  local name
  name=$(printf '%s/%s/file%03d_%dch_%d.wav' "$lib" "$2" "$1" "$3" "$5")
  [ -f "$name" ] && return
  mkdir -p "$(dirname "$name")"
  "$content" "$3" "$4" "$name.float.wav"
  sox "$name.float.wav" -b 16 -r "$5" "$name.part.wav"
  rm -f "$name.float.wav"
  mv "$name.part.wav" "$name"
}
export -f make_one
export lib content
if [ ! -f "$lib/.complete" ]; then
  plan | awk '{ print NR - 1, $0 }' | parallel --will-cite -j "$cores" --colsep ' ' make_one {1} {2} {3} {4} {5}
  touch "$lib/.complete"
fi
audio_seconds=$(soxi -D "$lib"/*/*.wav | awk '{ s += $1 } END { printf "%.1f", s }')
count=$(find "$lib" -name '*.wav' | wc -l)
stereo=$(find "$lib" -name '*_2ch_*.wav' | wc -l)
r44=$(find "$lib" -name '*_44100.wav' | wc -l)
bytes=$(du -sb "$lib" | cut -f1)

# ---------------------------------------------------------------- commands
# One file per job for the peers; the output tree mirrors the library.
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
run_batch() {  # name jobs
  case $1 in
    tamborix)
      "$tamborix" level --no-report -q --format pcm16 --jobs "$2" "$lib" --out-dir "$out" 2>/dev/null ;;
    dynaudnorm)
      (cd "$lib" && find . -name '*.wav' | parallel --will-cite -j "$2" \
        "mkdir -p $out/{//} && $ff -i {} -af dynaudnorm -c:a pcm_s16le $out/{}") ;;
    loudnorm)
      # loudnorm works at 192000 Hz inside; its output goes back to the
      # file's own rate (the last field of the name).
      (cd "$lib" && find . -name '*.wav' | parallel --will-cite -j "$2" \
        "mkdir -p $out/{//} && $ff -i {} -af loudnorm -ar \$(basename {.} | sed 's/.*_//') -c:a pcm_s16le $out/{}") ;;
    compand)
      (cd "$lib" && find . -name '*.wav' | parallel --will-cite -j "$2" \
        "mkdir -p $out/{//} && sox {} -b 16 $out/{} compand 0.3,1 6:-70,-60,-20 -5 -90 0.2") ;;
  esac
}

names="tamborix $peers"
results=$work/results.txt
: > "$results"
echo "library: $count files ($stereo stereo, $((count - stereo)) 5.1; $r44 at 44100 Hz), $(awk -v s="$audio_seconds" 'BEGIN { printf "%.2f", s / 3600 }') h, $((bytes / 1000000)) MB" >&2
for round in $(seq 1 "$rounds"); do
  for n in $jobs_list; do
    for name in $names; do
      [ "$name" = loudnorm ] && [ "$round" -gt "$loudnorm_rounds" ] && continue
      # The last outputs removed and on disk before the clock starts.
      rm -rf "$out"
      mkdir -p "$out"
      sync
      load=$(cut -d' ' -f1 /proc/loadavg)
      start=$(date +%s.%N)
      run_batch "$name" "$n"
      end=$(date +%s.%N)
      wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
      echo "$round $n $name $wall $load" >> "$results"
      echo "round $round, $n jobs, $name: $wall s (load $load)" >&2
    done
  done
done
rm -rf "$out"

# ------------------------------------------------------------------ tables
where=$(df --output=fstype "$(dirname "$out")" | tail -1)
label() {
  case $1 in
    tamborix) echo "tamborix level --jobs N" ;;
    compand) echo "parallel -j N sox compand" ;;
    *) echo "parallel -j N ffmpeg -af $1" ;;
  esac
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "Library: $count files, $(awk -v s="$audio_seconds" 'BEGIN { printf "%.2f", s / 3600 }') h of audio ($stereo stereo, $((count - stereo)) 5.1; $r44 at 44100 Hz, the rest at 48000 Hz; 10 s to 10 min), $((bytes / 1000000)) MB of 16-bit WAV; $rounds interleaved rounds, medians (loudnorm: $loudnorm_rounds round$([ "$loudnorm_rounds" = 1 ] || echo s)); $cores cores; outputs on $where."
echo
echo "| command | N | wall (s) | audio h / min | scaling 1 → N | vs tamborix |"
echo "|---|---:|---:|---:|---:|---:|"
for n in $jobs_list; do
  t_wall=$(awk -v n="$n" '$2 == n && $3 == "tamborix" { print $4 }' "$results" | median)
  for name in $names; do
    wall=$(awk -v n="$n" -v m="$name" '$2 == n && $3 == m { print $4 }' "$results" | median)
    one=$(awk -v m="$name" '$2 == 1 && $3 == m { print $4 }' "$results" | median)
    awk -v label="$(label "$name")" -v n="$n" -v w="$wall" -v one="$one" -v s="$audio_seconds" -v t="$t_wall" 'BEGIN {
      rate = s / 3600 / (w / 60);
      scaling = (one != "") ? sprintf("%.0f %%", 100 * one / (n * w)) : "";
      printf "| %s | %d | %.1f | %.1f | %s | %.2fx |\n", label, n, w, rate, scaling, w / t;
    }'
  done
done
echo
loads=$(awk '{ print $5 }' "$results" | sort -g)
echo "Load average (1 min) at the start of the runs: median $(echo "$loads" | median), from $(echo "$loads" | head -1) to $(echo "$loads" | tail -1)."
