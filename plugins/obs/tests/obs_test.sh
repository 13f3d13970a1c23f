#!/usr/bin/env bash
# The OBS filter in real libobs (ctest -R obs): tamborix_obs_host starts
# libobs with audio only under xvfb-run (obs_startup needs an X display),
# finds the module, checks its name and properties, and records OBS's mix of
# a source that carries the filter, fed in real time with a file sox made.
# The mix must be the tech's stream of the same input with the same
# settings (one changed while it plays), aligned (OBS adds its own audio
# buffering), sample for sample:
# one source at volume 1 is mixed without rounding. Three cases, each
# finding the module another way: from the build tree, installed under a
# prefix (`cmake --install --component plugins`) with OBS's system layout,
# and in the user folder OBS Studio searches.
#
#   plugins/obs/tests/obs_test.sh BUILD_DIR
#
# Budget: about 15 s, nearly all of it the real-time feeding (3 x 3.8 s).
set -uo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "$1" && pwd)
tools=$build/plugins/tests
host=$build/plugins/obs/tests/tamborix_obs_host
for f in "$host" "$tools/tamborix_reference_host" "$tools/tamborix_compare_streams"; do
  [ -x "$f" ] || { echo "missing $f: build the project first" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run not found (apt-get install xvfb xauth)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# libobs's own log only where a check failed.
show_own_lines() { grep -Ev '^(debug|info|warning|error): ' "$1" | sed 's/^/    /' | tail -n 25; }
on_pass=show_own_lines
failed_lines=40
# shellcheck source=plugins/tests/host_checks.sh
source "$root/plugins/tests/host_checks.sh" obs

# The tech's parameter ids of the controls the cases set.
declare -A param_id=([leveling]=0 [mode]=6 [input_gain]=1 [output_gain]=2 [bypass_gain]=3
                     [front_trim]=7 [center_trim]=8 [back_trim]=9 [side_trim]=10 [side_pair]=11)

# signal OUT CHANNELS RATE: 2 s of quiet noise and tones (one per channel),
# then 1.5 s 20 dB louder, so that the leveler raises and then lowers.
signal() {
  local out=$1 channels=$2 rate=$3 tones=() c
  for ((c = 1; c < channels; c++)); do tones+=(sine $((110 * (c + 1)))); done
  sox -n -r "$rate" -c "$channels" -b 32 -e floating-point "$work/quiet.wav" \
    synth 2 pinknoise "${tones[@]}" gain -38
  sox -n -r "$rate" -c "$channels" -b 32 -e floating-point "$work/loud.wav" \
    synth 1.5 pinknoise "${tones[@]}" gain -18
  sox "$work/quiet.wav" "$work/loud.wav" "$out"
}

# run_case NAME LAYOUT CHANNELS RATE BIN DATA [SYMBOL=VALUE | @FRAME:SYMBOL=VALUE ...]:
# OBS's mix against the tech's stream. @FRAME: the setting changes while it
# plays, before the buffer at input frame FRAME (a multiple of the feed's
# 480 frames), as the properties dialog changes it. A mono OBS channel is
# the tech's front pair fed twice; its reference is the left channel of
# that pair.
run_case() {
  local name=$1 layout=$2 channels=$3 rate=$4 bin=$5 data=$6
  shift 6
  local sets=() refs=() word set tech_channels=$channels
  for word in "$@"; do
    if [[ $word == @* ]]; then
      set=${word#*:}
      word=${word#@}
      sets+=(--change "${word%%:*}" "$set")
      refs+=(--change "${word%%:*}:${param_id[${set%%=*}]}=${set#*=}")
    else
      sets+=(--set "$word")
      refs+=(--set "${param_id[${word%%=*}]}=${word#*=}")
    fi
  done
  signal "$work/$name.wav" "$channels" "$rate"
  local ref_in=$work/$name.wav
  if [ "$channels" = 1 ]; then
    tech_channels=2
    sox "$work/$name.wav" "$work/$name-pair.wav" remix 1 1
    ref_in=$work/$name-pair.wav
  fi
  "$tools/tamborix_reference_host" "$ref_in" "$work/$name-ref.f32" --block 480 --pad 24000 "${refs[@]}"
  check "OBS $name: the module loads, the filter's name and properties" \
    xvfb-run -a "$host" --module-path "$bin" "$data" --layout "$layout" \
      "$work/$name.wav" "$work/$name-obs.f32" "${sets[@]}"
  check "OBS $name: the mix is the tech's stream, aligned" \
    "$tools/tamborix_compare_streams" "$work/$name-obs.f32" "$work/$name-ref.f32" \
      --channels "$channels" --reference-channels "$tech_channels" \
      --align "$(sox --i -s "$work/$name.wav")"
}

# 1. From the build tree, which has the module's folders as OBS lays them.
run_case surround51 5.1 6 44100 "$build/plugins/obs/%module%/bin" "$build/plugins/obs/%module%/data" \
  mode=0 input_gain=6 output_gain=-2 front_trim=-4 center_trim=-5 back_trim=-1

# 2. Installed under a prefix, found in OBS's system folders below it; the
#    defaults (front trim -3 dB) as OBS gives them, then the mode changed
#    while it plays (at 1.5 s).
prefix=$work/prefix
cmake --install "$build" --component plugins --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
libdir=$(dirname "$(find "$prefix" -name tamborix-obs.so)")
check "install: tamborix-obs.so in <libdir>/obs-plugins, its locale in share/obs/obs-plugins/tamborix-obs" \
  bash -c '[[ $1 == */obs-plugins ]] && [ -f "$2/share/obs/obs-plugins/tamborix-obs/locale/en-US.ini" ]' \
  _ "$libdir" "$prefix"
run_case stereo stereo 2 48000 "$libdir" "$prefix/share/obs/obs-plugins/%module%" @72000:mode=2

# 3. The user folder, with the search path OBS Studio adds for it.
user=$work/home/.config/obs-studio/plugins/tamborix-obs
mkdir -p "$user/bin/64bit" "$user/data"
cp "$libdir/tamborix-obs.so" "$user/bin/64bit/"
cp -r "$prefix/share/obs/obs-plugins/tamborix-obs/locale" "$user/data/"
run_case mono mono 1 48000 "$work/home/.config/obs-studio/plugins/%module%/bin/64bit" \
  "$work/home/.config/obs-studio/plugins/%module%/data" mode=2 front_trim=-6

finish
