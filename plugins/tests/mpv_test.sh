#!/usr/bin/env bash
# The night mode script in mpv itself: `mpv --no-config --ao=pcm
# --script=plugins/mpv/tamborix.lua` plays test files into 32-bit float WAV
# files, each compared with the tech's stream of the same input
# (tamborix_reference_host) bit for bit: stereo, 5.1 (with the script's
# options), 5.1 with side speakers, 7.1 and mono; leveling off by the
# script's option; leveling switched off and on through script-message
# while mpv plays (and the key n bound to the toggle); a seek while mpv plays; a layout the script leaves
# alone; options out of range and a LADSPA library that is not there; and the script as
# `cmake --install --component plugins` installs it, finding the LADSPA
# library by itself.
#
#   plugins/tests/mpv_test.sh [BUILD_DIR]     (default: build)
#
# The ladspa filter makes up the plugin's latency (its l=1 option): mpv's
# output is the tech's stream 284 frames earlier, as long as the input.
#
# Budget: about 15 s (mpv's pcm output runs faster than real time, except
# the toggle's and the seek's 12 s, played at real time through ffmpeg -re).
# Prints one
# line per check and closes with "N passed, M failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools=$build/plugins/tests
script=$root/plugins/mpv/tamborix.lua
ladspa=$build/plugins/ladspa/tamborix-ladspa.so
for f in "$tools/tamborix_reference_host" "$tools/tamborix_compare_streams" "$tools/tamborix_test_signal" \
         "$tools/tamborix_toggle_segments" "$tools/tamborix_fresh_start" "$ladspa"; do
  [ -e "$f" ] || { echo "missing $f: build the project first (cmake --build $build)" >&2; exit 1; }
done
for tool in mpv ffmpeg soxi; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.d/plugins.txt)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LADSPA_PATH
export HOME=$work/home
mkdir -p "$HOME"

source "$root/plugins/tests/host_checks.sh" mpv

latency=284
rate=48000
frames=72000   # 1.5 s
source "$root/plugins/tests/player_signals.sh" $rate $frames $((12 * rate))
declare -A channels=([stereo]=2 [surround51]=6 [side51]=6 [surround71]=8 [mono]=2 [long]=2)

# reference NAME OUT [--set ID=VALUE ...]: the tech's stream of a file (the
# mono file as the pair the script feeds), padded for the latency.
reference() {
  local input=$work/$1.wav out=$2
  shift 2
  [ "$input" = "$work/mono.wav" ] && input=$work/mono-pair.wav
  "$tools/tamborix_reference_host" "$input" "$out" --pad $latency "$@" >/dev/null
}
# play SCRIPT NAME OUT [MPV_OPTIONS...]
play() {
  local script=$1 name=$2 out=$3
  shift 3
  timeout 60 mpv --no-config --no-terminal --log-file="$out.log" --ao=pcm --ao-pcm-file="$out" \
    --script="$script" "$@" "$work/$name.wav" || { tail -n 20 "$out.log"; return 1; }
  grep -h "\[tamborix\]" "$out.log"
}
# leveled NAME REFERENCE [SCRIPT_OPTIONS]: mpv's output is the reference,
# its latency made up, bit for bit.
leveled() {
  local out=$work/$1-$RANDOM.wav
  play "$script" "$1" "$out" --script-opts="tamborix-ladspa=$ladspa${3:+,$3}" || return 1
  "$tools/tamborix_compare_streams" "$out" "$2" --channels "${channels[$1]}" --shift $latency --frames $frames
}

# --- Layouts ------------------------------------------------------------------
for name in stereo side51 mono; do
  reference $name "$work/ref-$name.f32"
  check "mpv $name: the tech's stream bit for bit, 284 frames made up" leveled $name "$work/ref-$name.f32"
done
reference surround51 "$work/ref-surround51.f32" --set 6=0 --set 1=6 --set 2=-2 --set 7=-4 --set 8=-5 --set 9=-1
check "mpv surround51 with mode, gains and trims as script options: bit for bit" \
  leveled surround51 "$work/ref-surround51.f32" \
  "tamborix-mode=0,tamborix-input_gain=6,tamborix-output_gain=-2,tamborix-front_trim=-4,tamborix-center_trim=-5,tamborix-back_trim=-1"
reference surround71 "$work/ref-surround71.f32" --set 11=1
check "mpv surround71: the tech's stream with the side pair on, bit for bit" \
  leveled surround71 "$work/ref-surround71.f32"

# --- Leveling off at the start, and a layout left alone -----------------------
# Leveling off with the bypass gain of 0 dB and its delay made up: the input
# itself.
unchanged() {  # unchanged NAME CHANNELS [SCRIPT_OPTIONS]
  local out=$work/$1-unchanged.wav
  play "$script" "$1" "$out" --script-opts="tamborix-ladspa=$ladspa${3:+,$3}" || return 1
  "$tools/tamborix_compare_streams" "$out" "$work/$1.wav" --channels "$2" --frames $frames
}
check "mpv stereo, tamborix-enabled=no: leveling off from the start, the input bit for bit" \
  unchanged stereo 2 tamborix-enabled=no
left_alone() {
  unchanged surround61 7 && grep -q "not leveling" "$work/surround61-unchanged.wav.log"
}
check "mpv 6.1 (back centre): the script says it is not leveling and leaves the sound alone" left_alone

# --- Options the plugins' ports cannot take, a library that is not there ----
# The ladspa filter refuses a control outside its port's range, and a library
# it cannot load, and mpv then plays no sound at all. Each option is taken
# as its range's end (the nearest whole dB), with a line saying so.
clamped() {
  local out=$work/clamped.wav
  play "$script" surround51 "$out" --script-opts="tamborix-ladspa=$ladspa,tamborix-mode=9,tamborix-input_gain=99,tamborix-front_trim=5,tamborix-back_trim=-99,tamborix-output_gain=-1.6" || return 1
  local said
  for said in "mode=9 is outside 0 to 2: using 2" "input_gain=99 is outside -60 to 30: using 30" \
              "front_trim=5 is outside -60 to 0: using 0" "back_trim=-99 is outside -60 to 0: using -60"; do
    grep -qF "$said" "$out.log" || { echo "not in the log: $said"; return 1; }
  done
  "$tools/tamborix_compare_streams" "$out" "$work/ref-clamped.f32" --channels 6 --shift $latency --frames $frames
}
reference surround51 "$work/ref-clamped.f32" --set 6=2 --set 1=30 --set 7=0 --set 9=-60 --set 2=-2
check "mpv surround51, options out of range (mode=9, input_gain=99, trims 5 and -99) and -1.6 dB: the ends of the ranges, whole dB, said" \
  clamped
# missing LIBRARY: the script leaves the leveler out, says so, and the sound
# plays on unchanged.
missing() {
  local out=$work/missing-$RANDOM.wav
  play "$script" stereo "$out" --script-opts="tamborix-ladspa=$1" || return 1
  grep -q "not leveling: the LADSPA library $1 is not there" "$out.log" || return 1
  "$tools/tamborix_compare_streams" "$out" "$work/stereo.wav" --channels 2 --frames $frames
}
for library in /nonexistent/x.so no-such-library; do
  check "mpv stereo, tamborix-ladspa=$library (not there): not leveling, the sound unchanged" missing $library
done

# --- While playing: the toggle and a seek ----------------------------------------
# mpv's pcm output runs far ahead of the playback time; ffmpeg -re reads it
# at real time through a pipe, so that what a helper script does at a
# playback time lands some way into the file.
# paced OUT HELPER HELPER_OPTIONS: plays the long file so.
paced() {
  local out=$1 helper=$2 options=$3
  rm -f "$work/pcm"
  mkfifo "$work/pcm"
  ffmpeg -nostdin -hide_banner -loglevel error -y -re -ignore_length 1 -f wav -i "$work/pcm" \
    -c:a pcm_f32le "$out" &
  local reader=$!
  timeout 60 mpv --no-config --no-terminal --log-file="$out.log" --audio-buffer=0.05 \
    --ao=pcm --ao-pcm-file="$work/pcm" --script="$script" --script="$root/plugins/tests/$helper" \
    --script-opts="tamborix-ladspa=$ladspa,$options" "$work/long.wav"
  local status=$?
  wait $reader || return 1
  [ $status = 0 ] || { tail -n 20 "$out.log"; return 1; }
  grep -h "\[mpv_[a-z]*\]\|\[tamborix\]" "$out.log"
}
reference long "$work/ref-long.f32"

# script-message toggles leveling off once 2 s have played and on again 3 s
# later (plugins/tests/mpv_toggle.lua), the toggle the key n is bound to. The output must be leveled, then the
# input passed through (the bypass delay of 270 frames, less the 284 made up
# at the start), then leveled again.
toggled() {
  paced "$work/toggled.wav" mpv_toggle.lua mpv_toggle-off=2,mpv_toggle-hold=3 || return 1
  grep -q "key n: script-binding tamborix/toggle" "$work/toggled.wav.log" || { echo "n is not the toggle"; return 1; }
  "$tools/tamborix_toggle_segments" "$work/toggled.wav" "$work/ref-long.f32" "$work/long.wav" \
    --leveled-shift $latency --bypass-shift $((latency - 270)) --min-frames $rate
}
check "mpv, toggled while playing (script-message; the key n bound to it): leveled, passed through, leveled again" toggled

# A seek to 8 s once 2 s have played (plugins/tests/mpv_seek.lua). Before
# it, the leveled stream from the start; after it, the stream of a new tech
# (mpv restarts its filters at a seek, feeds them from where its demuxer
# landed, a little before 8 s, and drops what they give before 8 s): nothing
# of the sound or the gain before the seek. (mpv may start the new part one
# frame early: the frame before the nominal one is left out of both.)
seeked() {
  local out=$work/seeked.wav target=$((8 * rate))
  paced "$out" mpv_seek.lua mpv_seek-at=2,mpv_seek-to=8 || return 1
  local total before
  total=$(soxi -s "$out" 2>/dev/null)
  before=$((total - (12 * rate - target)))
  echo "$total frames: $before before the seek"
  [ $before -ge $rate ] && [ $before -lt $target ] || { echo "the seek is not in the middle"; return 1; }
  "$tools/tamborix_compare_streams" "$out" "$work/ref-long.f32" --channels 2 --shift $latency \
    --range "0:$((before - 1))" &&
    "$tools/tamborix_fresh_start" "$out" "$work/long.wav" --from $before --target $target --shift $latency
}
check "mpv, a seek while playing: the stream after it is a fresh tech's" seeked

# --- Installed ------------------------------------------------------------------
prefix=$work/prefix
installed() {
  cmake --install "$build" --component plugins --prefix "$prefix" >/dev/null || return 1
  local s
  for s in share/mpv/scripts/tamborix.lua share/mpv/script-opts/tamborix.conf; do
    test -f "$prefix/$s" || { echo "not installed: $s"; return 1; }
  done
  # No ladspa option and no LADSPA_PATH: the script knows where it went.
  local out=$work/installed.wav
  play "$prefix/share/mpv/scripts/tamborix.lua" stereo "$out" || return 1
  "$tools/tamborix_compare_streams" "$out" "$work/ref-stereo.f32" --channels 2 --shift $latency --frames $frames
}
check "cmake --install --component plugins: share/mpv/scripts/tamborix.lua finds the installed LADSPA library" \
  installed

finish
