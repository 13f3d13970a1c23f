#!/usr/bin/env bash
# The Liquidsoap recipe of docs/plugins.md, run as a user would: the script
# is taken verbatim from the page and run headless on two playlists of
# 16-bit files sox made. Each output must be what the tool makes of the
# playlist's tracks joined into one file, with its defaults (`tamborix
# level --keep-latency`, float): Liquidsoap does not compensate the latency,
# and it writes 16 bits as each float times 32767 truncated, so the tool's
# floats quantised that way must equal Liquidsoap's samples. The first
# stereo track ends inside one of Liquidsoap's frames of 1920 samples (40 ms
# at 48 kHz): Liquidsoap drops such a last partial frame of every track, so
# the tool is given each track cut to whole frames.
#
#   plugins/tests/liquidsoap_test.sh BUILD_DIR
#
# Budget: about 4 s (Liquidsoap's start-up is most of it).
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
tool=$build/tools/tamborix
compare=$build/plugins/tests/tamborix_compare_streams
for f in "$tool" "$compare" "$build/plugins/ladspa/tamborix-ladspa.so"; do
  [ -e "$f" ] || { echo "missing $f: build the project first" >&2; exit 1; }
done
command -v liquidsoap >/dev/null || { echo "liquidsoap not found (apt-get install liquidsoap)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# A passing check shows the end of what it printed.
show_end() { sed 's/^/    /' "$1" | tail -n 3; }
on_pass=show_end
# shellcheck source=plugins/tests/host_checks.sh
source "$root/plugins/tests/host_checks.sh" liquidsoap

# The page's Liquidsoap block, as it stands.
awk '/^```liquidsoap$/ {on=1; next} on && /^```$/ {exit} on' "$root/docs/plugins.md" >level.liq
[ -s level.liq ] || { echo "no liquidsoap block in docs/plugins.md" >&2; exit 1; }

sox -n -r 48000 -c 2 -b 16 s1.wav synth 2.01 pinknoise sine 300 gain -30
sox -n -r 48000 -c 2 -b 16 s2.wav synth 1.5 pinknoise sine 500 gain -12
sox -n -r 48000 -c 6 -b 16 m1.wav synth 2 pinknoise sine 200 sine 300 sine 50 sine 400 sine 500 gain -25
printf 's1.wav\ns2.wav\n' >stereo.m3u
printf 'm1.wav\n' >surround51.m3u
liquidsoap_frame=1920
whole_frames() {  # whole_frames IN OUT: IN cut to Liquidsoap's whole frames
  local n
  n=$(sox --i -s "$1")
  sox "$1" "$2" trim 0 "$((n / liquidsoap_frame * liquidsoap_frame))s"
}
for track in s1 s2 m1; do whole_frames "$track.wav" "$track-played.wav"; done
sox s1-played.wav s2-played.wav stereo-in.wav
cp m1-played.wav surround51-in.wav

# Liquidsoap stops as root unless told; CI runs as root.
root_setting=()
[ "$(id -u)" = 0 ] && root_setting=('settings.init.allow_root.set(true)')
check "liquidsoap runs the documented script headless" \
  env LIQ_LADSPA_DIRS="$build/plugins/ladspa" timeout 120 liquidsoap "${root_setting[@]}" level.liq

for layout in stereo surround51; do
  channels=$(sox --i -c "$layout-in.wav")
  "$tool" level -q --no-report --keep-latency --format float "$layout-in.wav" "$layout-tool.wav"
  check "liquidsoap $layout: the tool's stream, quantised as Liquidsoap writes 16 bits" \
    "$compare" "$layout-out.wav" "$layout-tool.wav" --channels "$channels" --pcm16-truncated
done

finish
