#!/usr/bin/env bash
# Tamborix beside its peers, each as a whole process on the same file:
# `tamborix level --no-report` and `tamborix level` with its default report
# (as users run it), ffmpeg with the Tamborix LV2 plugin, ffmpeg's
# dynaudnorm, alimiter, speechnorm and loudnorm filters, and sox's compand.
# The files are generated (bench/make_content.cpp), at 48000 Hz: 10 minutes
# of stereo and 5 minutes of 7.1 with varied content (silences included),
# and the dense files, content at every moment: 8 minutes of stereo and 4 of
# 7.1 of speech over room tone, the same of music over a noise floor. Every
# command reads and writes 32-bit float WAV in a directory in memory, pinned
# to one core; the commands of a file run one after the other, RUNS rounds
# of them, so that a change of the machine's load reaches all of them alike.
# The tables give the median wall and CPU (user + system) time and the ratio
# of each to tamborix level's, as Markdown, after the machine's load.
#
#   bench/peers.sh [BUILD_DIR]        (default build/)
#
# Environment: RUNS (5), CORE (the core to pin to, 2; empty: no pinning),
# FILES (which files: "varied dense", the default, any of them, or pcm16:
# the dense stereo speech as 16-bit PCM, every command writing 16-bit PCM:
# the file most users have; tamborix and sox dither, ffmpeg does not), PEERS
# (the commands to run, by name: tamborix report lv2 dynaudnorm alimiter speechnorm
# loudnorm compand, the default), WORK (scratch directory; default a new
# one under /dev/shm, removed after), BEFORE (another build's tamborix
# binary, run beside as "before": the same commands, for a before-and-after
# in the same rounds).
# Needs ffmpeg and sox (scripts/packages.d/bench.txt) and a build with the
# tool (build/tools/tamborix) and the LV2 bundle (build/plugins/lv2). Not
# part of CI: it takes a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-5}
core=${CORE-2}

tamborix=$build/tools/tamborix
content=$build/bench/tamborix_bench_content
lv2=$build/plugins/lv2
for need in "$tamborix" "$content"; do
  [ -x "$need" ] || { echo "missing $need: build the project first" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is missing" >&2; exit 1; }
have_lv2=0
[ -f "$lv2/tamborix.lv2/manifest.ttl" ] && have_lv2=1

source "$root/bench/work_dir.sh" peers
pin=()
[ -n "$core" ] && pin=(taskset -c "$core")

files=${FILES:-varied dense}
for set in $files; do
  case $set in
    varied)
      "$content" 2 600 "$work/stereo.wav"
      "$content" 8 300 "$work/surround71.wav"
      ;;
    dense)
      for kind in speech music; do
        "$content" 2 480 "$work/$kind-stereo.wav" "$kind"
        "$content" 8 240 "$work/$kind-surround71.wav" "$kind"
      done
      ;;
    pcm16)
      "$content" 2 480 "$work/dense-stereo.wav" speech
      sox "$work/dense-stereo.wav" -b 16 "$work/speech-stereo16.wav"
      rm -f "$work/dense-stereo.wav"
      ;;
    *) echo "FILES: varied, dense or pcm16, not $set" >&2; exit 2 ;;
  esac
done

# The commands, by name; IN and OUT are substituted. ffmpeg's filter syntax
# needs the colons of the plugin URI escaped twice.
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y -i IN)
declare -A stereo surround
stereo[tamborix]="$tamborix level --no-report -q IN OUT"
surround[tamborix]="$tamborix level --no-report -q --side-pair IN OUT"
# As users run it: with its default report of the input and the output.
stereo[report]="$tamborix level -q IN OUT"
surround[report]="$tamborix level -q --side-pair IN OUT"
if [ -n "${BEFORE:-}" ]; then
  [ -x "$BEFORE" ] || { echo "BEFORE: $BEFORE is not a program" >&2; exit 1; }
  stereo[before]="$BEFORE level --no-report -q IN OUT"
  surround[before]="$BEFORE level --no-report -q --side-pair IN OUT"
fi
if [ "$have_lv2" = 1 ]; then
  stereo[lv2]="${ff[*]} -af 'lv2=p=urn\\\\:tamborix\\\\:leveler#stereo' -c:a pcm_f32le OUT"
  surround[lv2]="${ff[*]} -af 'lv2=p=urn\\\\:tamborix\\\\:leveler#surround71' -c:a pcm_f32le OUT"
fi
for filter in dynaudnorm alimiter speechnorm; do
  stereo[$filter]="${ff[*]} -af $filter -c:a pcm_f32le OUT"
  surround[$filter]="${ff[*]} -af $filter -c:a pcm_f32le OUT"
done
# loudnorm works at 192000 Hz inside; the output is brought back to 48000.
stereo[loudnorm]="${ff[*]} -af loudnorm -ar 48000 -c:a pcm_f32le OUT"
surround[loudnorm]="${ff[*]} -af loudnorm -ar 48000 -c:a pcm_f32le OUT"
compand="compand 0.3,1 6:-70,-60,-20 -5 -90 0.2"
stereo[compand]="sox IN -e floating-point -b 32 OUT $compand"
surround[compand]="sox IN -e floating-point -b 32 OUT $compand"

# The same commands writing 16-bit PCM.
declare -A stereo16
for name in "${!stereo[@]}"; do
  command=${stereo[$name]//pcm_f32le/pcm_s16le}
  stereo16[$name]=${command//-e floating-point -b 32/-b 16}
done

default_peers="tamborix report${BEFORE:+ before} lv2 dynaudnorm alimiter speechnorm loudnorm compand"
read -r -a names <<<"${PEERS:-$default_peers}"
label() {
  case $1 in
    tamborix) echo "tamborix level --no-report" ;;
    report) echo "tamborix level (its default report)" ;;
    before) echo "tamborix level --no-report, before" ;;
    lv2) echo "ffmpeg -af lv2 (Tamborix plugin)" ;;
    compand) echo "sox compand" ;;
    *) echo "ffmpeg -af $1" ;;
  esac
}

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Runs a command once; prints "wall cpu", or "fail".
measure() {
  local command=$1 line
  rm -f "$work/out.wav"
  if ! line=$({ TIMEFORMAT='%3R %3U %3S'; time LV2_PATH=$lv2 "${pin[@]}" bash -c "$command" \
                >/dev/null 2>"$work/err"; } 2>&1); then
    echo fail
    return
  fi
  [ -s "$work/out.wav" ] || { echo fail; return; }
  awk '{print $1, $2 + $3}' <<<"$line"
}

table() {
  local file=$1 frames=$2 title=$3
  local -n commands=$4
  echo "### $title"
  echo
  echo "| command | wall s | CPU s | wall / tamborix | CPU / tamborix |"
  echo "|---|---:|---:|---:|---:|"
  local name result wall cpu r
  local -A walls cpus failed
  local run=()
  for name in "${names[@]}"; do
    [ -n "${commands[$name]:-}" ] && run+=("$name")
  done
  for ((r = 0; r < runs; ++r)); do
    for name in "${run[@]}"; do
      [ -z "${failed[$name]:-}" ] || continue
      local command=${commands[$name]//IN/$work/$file}
      command=${command//OUT/$work/out.wav}
      result=$(measure "$command")
      if [ "$result" = fail ]; then
        failed[$name]=1
        continue
      fi
      read -r wall cpu <<<"$result"
      walls[$name]+="$wall "
      cpus[$name]+="$cpu "
    done
  done
  local base_wall="" base_cpu=""
  local slower=()
  for name in "${run[@]}"; do
    if [ -n "${failed[$name]:-}" ]; then
      echo "| $(label "$name") | fails | | | |"
      continue
    fi
    wall=$(tr ' ' '\n' <<<"${walls[$name]}" | grep . | median)
    cpu=$(tr ' ' '\n' <<<"${cpus[$name]}" | grep . | median)
    if [ -z "$base_wall" ]; then
      base_wall=$wall
      base_cpu=$cpu
    elif awk -v a="$wall" -v b="$base_wall" 'BEGIN {exit !(a <= b)}'; then
      slower+=("$(label "$name")")
    fi
    awk -v n="$(label "$name")" -v w="$wall" -v c="$cpu" -v bw="$base_wall" -v bc="$base_cpu" \
      'BEGIN {printf "| %s | %.3f | %.3f | %.2f | %.2f |\n", n, w, c, w / bw, (bc > 0 ? c / bc : 0)}'
  done
  echo
  echo "Medians of $runs interleaved rounds; $frames frames at 48000 Hz.${core:+ Pinned to core $core.}"
  if [ ${#slower[@]} -eq 0 ]; then
    echo "tamborix level is the fastest."
  else
    local IFS=,
    echo "Not slower than tamborix level: ${slower[*]}." | sed 's/,/, /g'
  fi
  echo
}

echo "Machine load before the runs: $(uptime | sed 's/.*load average/load average/')"
echo
for set in $files; do
  case $set in
    varied)
      table stereo.wav 28800000 "10 minutes of stereo" stereo
      table surround71.wav 14400000 "5 minutes of 7.1" surround
      ;;
    dense)
      for kind in speech music; do
        table "$kind-stereo.wav" 23040000 "8 minutes of stereo, dense $kind" stereo
        table "$kind-surround71.wav" 11520000 "4 minutes of 7.1, dense $kind" surround
      done
      ;;
    pcm16)
      table speech-stereo16.wav 23040000 "8 minutes of stereo, dense speech, 16-bit PCM in and out" stereo16
      ;;
  esac
done
echo "Machine load after the runs: $(uptime | sed 's/.*load average/load average/')"
