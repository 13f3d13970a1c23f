#!/usr/bin/env bash
# Runs the LV2 and LADSPA plugins in real hosts (lv2apply, lv2file, ffmpeg,
# applyplugin, sox) on a test signal and compares each host's output with
# the stream one tech object makes of the same input with the same
# parameters (tamborix_reference_host). Also checks the bundle's Turtle
# files with sord_validate and the reported latency with lv2info.
#
#   plugins/tests/run_host_tests.sh [BUILD_DIR]     (default: build)
#
# Budget: about 5 s (every signal is 1.5 s long). Prints one
# line per check and closes with "N passed, M failed"; exits non-zero if any
# check failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools=$build/plugins/tests
lv2_dir=$build/plugins/lv2
ladspa_dir=$build/plugins/ladspa
for f in "$tools/tamborix_reference_host" "$tools/tamborix_compare_streams" \
         "$tools/tamborix_test_signal" "$lv2_dir/tamborix.lv2/tamborix.so" \
         "$ladspa_dir/tamborix-ladspa.so"; do
  [ -e "$f" ] || { echo "missing $f: build the project first (cmake --build $build)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LV2_PATH=$lv2_dir
export LADSPA_PATH=$ladspa_dir

# shellcheck source=plugins/tests/host_checks.sh
source "$root/plugins/tests/host_checks.sh" plugins

# --- The plugins ------------------------------------------------------------
uri_prefix='urn:tamborix:leveler#'
declare -A channels=([stereo]=2 [surround51]=6 [surround71]=8)
declare -A rate=([stereo]=48000 [surround51]=44100 [surround71]=48000)
frames=71680   # 35 x 2048: applyplugin ends on a run of 0 frames

# Control symbols in port order, with the tech's parameter ids. The LADSPA
# plugins take the same controls by position.
symbols=(leveling mode input_gain output_gain bypass_gain front_trim center_trim back_trim side_trim side_pair)
declare -A param_id=([leveling]=0 [mode]=6 [input_gain]=1 [output_gain]=2 [bypass_gain]=3
                     [front_trim]=7 [center_trim]=8 [back_trim]=9 [side_trim]=10 [side_pair]=11)
# The defaults the LV2 plugins declare: the tech's, except the side pair of
# the 7.1 plugin, which is on (the tech's default is off).
declare -A lv2_default=([leveling]=1 [mode]=1 [input_gain]=0 [output_gain]=0 [bypass_gain]=0
                        [front_trim]=-3 [center_trim]=0 [back_trim]=-3 [side_trim]=-3 [side_pair]=1)
# The defaults LADSPA hints can state (docs/plugins.md): 0 dB for the trims
# whose default is -3 dB.
declare -A ladspa_default=([leveling]=1 [mode]=1 [input_gain]=0 [output_gain]=0 [bypass_gain]=0
                           [front_trim]=0 [center_trim]=0 [back_trim]=0 [side_trim]=0 [side_pair]=1)

# Settings of each case: SYMBOL=VALUE words; every other control keeps the
# host's default. The leveler's output can exceed full scale (the 5.1 case
# does, by 2 dB, on the clicks); sox clips there, so its cases keep below it.
declare -A settings=(
  [stereo]="mode=2 input_gain=3 output_gain=-1 front_trim=-2"
  [surround51]="mode=0 input_gain=6 output_gain=-2 front_trim=-4 center_trim=-5 back_trim=-1"
  [surround71]="side_pair=1 side_trim=-2 back_trim=-6 center_trim=-1 output_gain=-1"
  [sox51]="mode=2 input_gain=2 output_gain=-3 front_trim=-1 center_trim=-4 back_trim=-2"
  [off]="leveling=0 bypass_gain=-6 input_gain=12"
  [defaults]=""
)

# The latency port follows the audio ports and the controls.
latency_port() { echo $((2 * channels[$1] + (${channels[$1]} == 8 ? 10 : 9))); }

# setting NAME SYMBOL: the value a case gives a control, or empty.
setting() {
  local word
  for word in ${settings[$1]}; do
    [ "${word%%=*}" = "$2" ] && { echo "${word#*=}"; return; }
  done
}

# reference LAYOUT CASE DEFAULTS OUT BLOCK [PAD] [INPUT]: the tech's stream.
# DEFAULTS names the table of values that the host uses for controls the
# case leaves alone.
reference() {
  local layout=$1 case=$2 defaults=$3 out=$4 block=$5 pad=${6:-0} input=${7:-$work/$1.wav}
  local -n table=$defaults
  local args=() s v n=$((${channels[$layout]} == 8 ? 10 : 9)) i
  for ((i = 0; i < n; i++)); do
    s=${symbols[$i]}
    v=$(setting "$case" "$s")
    args+=(--set "${param_id[$s]}=${v:-${table[$s]}}")
  done
  "$tools/tamborix_reference_host" "$input" "$out" --block "$block" --pad "$pad" "${args[@]}"
}

# positional LAYOUT CASE: every control value in port order (applyplugin, sox).
positional() {
  local n=$((${channels[$1]} == 8 ? 10 : 9)) i v out=()
  for ((i = 0; i < n; i++)); do
    v=$(setting "$2" "${symbols[$i]}")
    out+=("${v:-${lv2_default[${symbols[$i]}]}}")
  done
  echo "${out[@]}"
}

compare() {  # compare HOST_OUTPUT REFERENCE LAYOUT [OPTIONS...]
  local host=$1 ref=$2 layout=$3
  shift 3
  "$tools/tamborix_compare_streams" "$host" "$ref" --channels "${channels[$layout]}" --frames "$frames" "$@"
}

for layout in stereo surround51 surround71; do
  "$tools/tamborix_test_signal" "$work/$layout.wav" "${channels[$layout]}" "${rate[$layout]}" "$frames" ||
    { echo "cannot write the test signal" >&2; exit 1; }
done

# --- Metadata -----------------------------------------------------------------
lv2_ttl=$(dpkg -L lv2-dev | grep '\.ttl$')
check "sord_validate: the bundle with the LV2 vocabularies, 0 errors" \
  bash -c 'out=$(sord_validate "$@" 2>&1); echo "$out" | tail -n 5; echo "$out" | grep -q "^Found 0 errors"' \
  _ $lv2_ttl "$lv2_dir"/tamborix.lv2/*.ttl

for layout in stereo surround51 surround71; do
  check "lv2info $layout: latency reported by port $(latency_port $layout)" \
    bash -c 'lv2info "$1" | tee /dev/stderr | grep -q "Has latency: *yes, reported by port $2\$"' \
    _ "$uri_prefix$layout" "$(latency_port $layout)"
done

# The speaker designations of the 7.1 inputs, in the WAV channel order the
# hosts feed them in.
check "lv2info surround71: input designations in WAV channel order" bash -c '
  got=$(lv2info "$1" | awk "/^\tPort [0-7]:/ {p=1} /^\tPort ([89]|[1-9][0-9]):/ {p=0}
                             p && /Designation:/ {sub(/.*#/, \"\"); printf \"%s \", \$0}")
  echo "$got"
  [ "$got" = "left right center lowFrequencyEffects rearLeft rearRight sideLeft sideRight " ]' \
  _ "${uri_prefix}surround71"

# --- LV2 hosts ----------------------------------------------------------------
for layout in stereo surround51 surround71; do
  # lv2apply runs the plugin one frame at a time.
  args=()
  for word in ${settings[$layout]}; do args+=(-c "${word%%=*}" "${word#*=}"); done
  lv2apply -i "$work/$layout.wav" -o "$work/lv2apply-$layout.wav" "${args[@]}" \
    "$uri_prefix$layout" >"$work/log" 2>&1 || cat "$work/log"
  reference "$layout" "$layout" lv2_default "$work/ref-1-$layout.f32" 1 &&
    check "lv2apply $layout: equal to the tech with a buffer of 1 frame" \
      compare "$work/lv2apply-$layout.wav" "$work/ref-1-$layout.f32" "$layout"

  # lv2file with a buffer of 333 frames; --ignore-clipping keeps samples
  # above full scale as they are.
  args=()
  for word in ${settings[$layout]}; do args+=(-p "${word%%=*}:${word#*=}"); done
  lv2file --ignore-clipping -b 333 -i "$work/$layout.wav" -o "$work/lv2file-$layout.wav" \
    "${args[@]}" "$uri_prefix$layout" >"$work/log" 2>&1 || cat "$work/log"
  reference "$layout" "$layout" lv2_default "$work/ref-333-$layout.f32" 333 &&
    check "lv2file $layout: equal to the tech with a buffer of 333 frames" \
      compare "$work/lv2file-$layout.wav" "$work/ref-333-$layout.f32" "$layout"

  # ffmpeg chooses its own buffer sizes; the tech's output does not depend
  # on them, so any buffer size gives the reference.
  controls=$(echo "${settings[$layout]}" | tr ' ' '|')
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/$layout.wav" \
    -af "lv2=p=urn\\\\:tamborix\\\\:leveler#$layout:c=$controls" -c:a pcm_f32le \
    "$work/ffmpeg-lv2-$layout.wav" 2>&1 | tail -n 5
  reference "$layout" "$layout" lv2_default "$work/ref-1000-$layout.f32" 1000 &&
    check "ffmpeg -af lv2 $layout: equal to the tech" \
      compare "$work/ffmpeg-lv2-$layout.wav" "$work/ref-1000-$layout.f32" "$layout"
done

# Leveling off: the bypass gain and the shorter delay.
lv2apply -i "$work/stereo.wav" -o "$work/lv2apply-off.wav" -c leveling 0 -c bypass_gain -6 \
  -c input_gain 12 "${uri_prefix}stereo" >"$work/log" 2>&1 || cat "$work/log"
reference stereo off lv2_default "$work/ref-off.f32" 1 &&
  check "lv2apply stereo, leveling off: equal to the tech" \
    compare "$work/lv2apply-off.wav" "$work/ref-off.f32" stereo

# --- Default controls on eight channels ------------------------------------------
# A host that leaves every control alone hands the 7.1 plugin eight
# channels and must get eight leveled ones back: the side pair is on by
# default. sox measures the side channels of each host's output (RMS above
# -60 dBFS), and the whole output must be the tech's stream with the
# defaults the host takes (lv2apply: the LV2 defaults; applyplugin: the
# defaults analyseplugin prints, as its users take them; ffmpeg's ladspa
# filter: the LADSPA hints).
sides_leveled() {  # sides_leveled FILE: channels 7 and 8 carry signal
  local ch rms
  for ch in 7 8; do
    rms=$(sox -V1 "$1" -n remix "$ch" stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
    echo "channel $ch: RMS $rms dBFS"
    awk -v r="$rms" 'BEGIN { exit !(r != "" && r != "-inf" && r + 0 > -60) }' || return 1
  done
}
sides_and_stream() {  # sides_and_stream HOST_OUTPUT REFERENCE [OPTIONS...]
  sides_leveled "$1" && compare "$1" "$2" surround71 "${@:3}"
}
lv2apply -i "$work/surround71.wav" -o "$work/lv2apply-defaults.wav" "${uri_prefix}surround71" \
  >"$work/log" 2>&1 || cat "$work/log"
reference surround71 defaults lv2_default "$work/ref-1-defaults.f32" 1 &&
  check "lv2apply surround71, default controls: the side pair is leveled" \
    sides_and_stream "$work/lv2apply-defaults.wav" "$work/ref-1-defaults.f32"
# shellcheck disable=SC2046
applyplugin "$work/surround71.wav" "$work/applyplugin-defaults.wav" tamborix-ladspa.so tamborix_surround71 \
  $(analyseplugin tamborix-ladspa.so tamborix_surround71 |
      awk '/input, control/ { sub(/.*default /, ""); sub(/,.*/, ""); printf "%s ", $0 }') \
  >"$work/log" 2>&1 || cat "$work/log"
reference surround71 defaults ladspa_default "$work/ref-2048-defaults.f32" 2048 &&
  check "applyplugin surround71, the defaults analyseplugin prints: the side pair is leveled" \
    sides_and_stream "$work/applyplugin-defaults.wav" "$work/ref-2048-defaults.f32" --pcm16-from-int32
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/surround71.wav" \
  -af "ladspa=f=tamborix-ladspa:p=tamborix_surround71" -c:a pcm_f32le \
  "$work/ffmpeg-ladspa-defaults.wav" 2>&1 | tail -n 5
reference surround71 defaults ladspa_default "$work/ref-ladspa-defaults.f32" 1000 &&
  check "ffmpeg -af ladspa surround71, default controls: the side pair is leveled" \
    sides_and_stream "$work/ffmpeg-ladspa-defaults.wav" "$work/ref-ladspa-defaults.f32"

# --- LADSPA hosts ---------------------------------------------------------------
for layout in stereo surround51 surround71; do
  # applyplugin: buffers of 2048 frames, 16-bit output.
  # shellcheck disable=SC2046
  applyplugin "$work/$layout.wav" "$work/applyplugin-$layout.wav" tamborix-ladspa.so \
    "tamborix_$layout" $(positional "$layout" "$layout") >"$work/log" 2>&1 || cat "$work/log"
  reference "$layout" "$layout" lv2_default "$work/ref-2048-$layout.f32" 2048 &&
    check "applyplugin $layout: equal to the tech, quantised to 16 bits as applyplugin does" \
      compare "$work/applyplugin-$layout.wav" "$work/ref-2048-$layout.f32" "$layout" --pcm16-from-int32

  # ffmpeg -af ladspa, controls by index; the others take their LADSPA
  # default hints.
  controls=""
  for word in ${settings[$layout]}; do
    for i in "${!symbols[@]}"; do
      [ "${symbols[$i]}" = "${word%%=*}" ] && controls+="${controls:+|}c$i=${word#*=}"
    done
  done
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/$layout.wav" \
    -af "ladspa=f=tamborix-ladspa:p=tamborix_$layout:c=$controls" -c:a pcm_f32le \
    "$work/ffmpeg-ladspa-$layout.wav" 2>&1 | tail -n 5
  reference "$layout" "$layout" ladspa_default "$work/ref-ladspa-$layout.f32" 1000 &&
    check "ffmpeg -af ladspa $layout: equal to the tech with the LADSPA default hints" \
      compare "$work/ffmpeg-ladspa-$layout.wav" "$work/ref-ladspa-$layout.f32" "$layout"
done

# sox carries samples as 32-bit integers and compensates the latency the
# plugin reports: its output is the tech's stream of the same quantised
# input (sox's own conversion of the file), moved earlier by the latency,
# its tail flushed with silence. Within 1e-6: sox rounds the plugin's output
# to 32-bit integers and back to float.
for case in sox51 off; do
  layout=surround51
  latency=284
  if [ "$case" = off ]; then layout=stereo; latency=270; fi
  sox -V1 "$work/$layout.wav" -e floating-point -b 32 "$work/sox-quantised-$layout.wav"
  # shellcheck disable=SC2046
  sox -V1 "$work/$layout.wav" -e floating-point -b 32 "$work/sox-$case.wav" \
    ladspa -l tamborix-ladspa "tamborix_$layout" $(positional "$layout" "$case")
  reference "$layout" "$case" lv2_default "$work/ref-sox-$case.f32" 1000 "$latency" \
    "$work/sox-quantised-$layout.wav" &&
    check "sox ladspa -l $case: the tech's stream shifted by the latency $latency" \
      compare "$work/sox-$case.wav" "$work/ref-sox-$case.f32" "$layout" --shift "$latency" --tolerance 1e-6
done

finish
