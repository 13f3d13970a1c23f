#!/usr/bin/env bash
# The VLC audio filter module in VLC itself: cvlc plays test files through
# --audio-filter tamborix into VLC's file output (32-bit floats) and each
# output is compared with the tech's stream of the same input
# (tamborix_reference_host), sample for sample: stereo, 5.1, 5.1 with side
# speakers, 7.1 and mono, the module's options, leveling off, a seek in the
# middle through VLC's remote-control interface, options out of range
# (clamped, with a warning), a layout the module declines, the options VLC shows, and the module installed by
# `cmake --install --component plugins` found through VLC_PLUGIN_PATH.
#
#   plugins/tests/vlc_test.sh [BUILD_DIR]     (default: build)
#
# VLC refuses to run as root: as root, cvlc runs as the unprivileged user
# 65534 (setpriv), on copies of the module and the files in a folder it can
# read. VLC's file output writes VLC's own channel order (left, right,
# middle pair, rear pair, centre, LFE) with no speaker mask; the comparisons
# say which reference channel each output channel is.
#
# Budget: about 25 s (VLC plays in real time: 12 files of 1.5 s and one of
# 10 s with the seek). Prints one line per check and closes with
# "N passed, M failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools=$build/plugins/tests
module=$build/plugins/vlc/audio_filter/libtamborix_plugin.so
for f in "$tools/tamborix_reference_host" "$tools/tamborix_compare_streams" \
         "$tools/tamborix_test_signal" "$module"; do
  [ -e "$f" ] || { echo "missing $f: build the project first (cmake --build $build)" >&2; exit 1; }
done
for tool in cvlc ffmpeg soxi; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.d/plugins.txt)" >&2; exit 1; }
done

# In /tmp, whatever TMPDIR says: the unprivileged user must reach it.
work=$(mktemp -d /tmp/tamborix-vlc.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# What cvlc writes: its home (configuration, caches) and the outputs.
mkdir -m 777 "$work/out" "$work/home"
mkdir -p "$work/plugins/audio_filter"
cp "$module" "$work/plugins/audio_filter/"

source "$root/plugins/tests/host_checks.sh" vlc

as_player=()
if [ "$(id -u)" = 0 ]; then
  as_player=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
# vlc PLUGIN_PATH OUTPUT INPUT [OPTIONS...]: plays INPUT through the module
# into OUTPUT (VLC's log beside it, OUTPUT.log), then quits.
vlc() {
  local plugins=$1 out=$2 in=$3
  shift 3
  "${as_player[@]}" env HOME="$work/home" VLC_PLUGIN_PATH="$plugins" \
    timeout 60 cvlc -I dummy --no-video --play-and-exit \
    --audio-resampler=ugly --aout afile --audiofile-format float32 --audiofile-file "$out" \
    --audio-filter tamborix -vv "$@" "$in" vlc://quit >"$out.log" 2>&1
}
frames_of() { soxi -s "$1" 2>/dev/null; }

# --- Test files ---------------------------------------------------------------
rate=48000
frames=72000   # 1.5 s
source "$root/plugins/tests/player_signals.sh" $rate $frames 480000
# The long file from 6 s on, where the seek goes.
seek_to=6
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/long.wav" \
  -af "atrim=start_sample=$((seek_to * rate))" -c:a pcm_f32le "$work/long-from-seek.wav" || exit 1
chmod a+r "$work"/*.wav

# VLC's channel order in its output as reference channels (the reference is
# in WAV order: FL FR FC LFE BL BR SL SR; 5.1 side speakers as BL BR).
declare -A order=([stereo]=0,1 [surround51]=0,1,4,5,2,3 [side51]=0,1,4,5,2,3
                  [surround71]=0,1,6,7,4,5,2,3 [mono]=0)

# reference NAME OUT [--set ID=VALUE ...]: the tech's stream with its tail,
# as the module drains it at the end.
reference() {
  local name=$1 out=$2 input=$work/$1.wav
  shift 2
  [ "$name" = mono ] && input=$work/mono-pair.wav
  "$tools/tamborix_reference_host" "$input" "$out" --pad 4096 "$@" >/dev/null
}
# played NAME REFERENCE TAIL [VLC_OPTIONS...]: VLC's output of the file is
# the reference, and as long as the input plus the tail drained at the end.
played() {
  local name=$1 ref=$2 tail=$3
  shift 3
  local out=$work/out/$name$RANDOM.wav channels=${order[$name]//[^,]/}
  channels=$((${#channels} + 1))
  played_log=$out.log
  vlc "$work/plugins" "$out" "$work/$name.wav" "$@" || { tail -n 20 "$out.log"; return 1; }
  grep -h "tamborix audio filter" "$out.log"
  local reference_channels=()
  [ "$name" = mono ] && reference_channels=(--reference-channels 2)
  "$tools/tamborix_compare_streams" "$out" "$ref" --channels "$channels" "${reference_channels[@]}" \
    --order "${order[$name]}" --frames $((frames + tail))
}

# --- Layouts ------------------------------------------------------------------
for name in stereo surround51 side51 mono; do
  reference $name "$work/ref-$name.f32"
  check "cvlc $name: the tech's stream sample for sample, its last 284 frames drained" \
    played $name "$work/ref-$name.f32" 284
done
reference surround71 "$work/ref-surround71.f32" --set 11=1
check "cvlc surround71: the tech's stream with the side pair on, sample for sample" \
  played surround71 "$work/ref-surround71.f32" 284

# --- Options ------------------------------------------------------------------
reference surround51 "$work/ref-options.f32" --set 6=0 --set 1=6 --set 2=-2 --set 7=-4 --set 8=-5 --set 9=-1
check "cvlc surround51 with mode, gains and trims as module options" \
  played surround51 "$work/ref-options.f32" 284 --tamborix-mode=0 --tamborix-input-gain=6 \
  --tamborix-output-gain=-2 --tamborix-front-trim=-4 --tamborix-center-trim=-5 --tamborix-back-trim=-1
reference stereo "$work/ref-off.f32" --set 0=0 --set 3=-6 --set 1=12
check "cvlc stereo, --no-tamborix-leveling: the bypass gain and the 270-frame delay" \
  played stereo "$work/ref-off.f32" 270 --no-tamborix-leveling --tamborix-bypass-gain=-6 \
  --tamborix-input-gain=12

# Options out of range, as a command line may give them: each taken as its
# range's end, with a warning naming the option, the value given and the
# value used.
clamped() {
  played stereo "$work/ref-clamped.f32" 284 --tamborix-mode=7 --tamborix-front-trim=5 \
    --tamborix-input-gain=-99 || return 1
  local said
  for said in "--tamborix-mode 7 is outside 0 to 2: using 2" "--tamborix-front-trim 5 is outside -60 to 0: using 0" \
              "--tamborix-input-gain -99 is outside -60 to 30: using -60"; do
    grep -qF -- "warning: $said" "$played_log" || { echo "not in VLC's log: $said"; return 1; }
  done
}
reference stereo "$work/ref-clamped.f32" --set 6=2 --set 7=0 --set 1=-60
check "cvlc stereo, options out of range (mode 7, front trim 5, input gain -99): the ends of the ranges, each with a warning" \
  clamped

# Every option of the module is in VLC's help, as in its preferences.
options_shown() {
  "${as_player[@]}" env HOME="$work/home" VLC_PLUGIN_PATH="$work/plugins" \
    cvlc -p tamborix --advanced --help-verbose 2>/dev/null >"$work/help.txt"
  local o
  for o in leveling mode input-gain output-gain bypass-gain front-trim center-trim back-trim side-trim; do
    grep -q -- "--tamborix-$o" "$work/help.txt" || { echo "missing --tamborix-$o"; cat "$work/help.txt"; return 1; }
  done
  grep -A1 -- "--tamborix-mode" "$work/help.txt"
  grep -A3 -- "--tamborix-input-gain" "$work/help.txt" | tr -s ' \n' ' ' | grep -q "From -60 to 30" ||
    { echo "no range for --tamborix-input-gain"; return 1; }
}
check "cvlc -p tamborix: the module's nine options with their ranges" options_shown

# --- A layout the leveler's groups cannot take --------------------------------
declined() {
  local out=$work/out/declined.wav
  vlc "$work/plugins" "$out" "$work/surround61.wav" || { tail -n 20 "$out.log"; return 1; }
  grep -h "not leveling this stream" "$out.log" || { tail -n 30 "$out.log"; return 1; }
  # VLC played on without the filter: the whole file, not delayed.
  local n
  n=$(frames_of "$out")
  echo "$n frames written"
  [ "$n" = "$frames" ]
}
check "cvlc 6.1 (back centre): the module declines at open, VLC plays the file on without it" declined

# --- A seek in the middle -----------------------------------------------------
# VLC plays the long file; once it has written a second of it, the remote
# control interface seeks to 6 s. What follows the seek must be the tech's
# stream of the file from 6 s on, started afresh (284 frames of silence, no
# gain and no sound of the part before); what precedes it the stream of the
# file from its start.
seeked() {
  local out=$work/out/seek.wav
  mkfifo -m 666 "$work/out/rc"
  "${as_player[@]}" env HOME="$work/home" VLC_PLUGIN_PATH="$work/plugins" \
    timeout 60 cvlc -I rc --no-video --play-and-exit \
    --audio-resampler=ugly --aout afile --audiofile-format float32 --audiofile-file "$out" \
    --audio-filter tamborix "$work/long.wav" vlc://quit <"$work/out/rc" >"$out.log" 2>&1 &
  local pid=$!
  exec 3>"$work/out/rc"
  local waited=0
  while [ "$(stat -c %s "$out" 2>/dev/null || echo 0)" -lt $((rate * 8)) ] && [ $waited -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "seek $seek_to" >&3
  wait $pid
  local status=$?
  exec 3>&-
  [ $status = 0 ] || { tail -n 20 "$out.log"; return 1; }
  reference long "$work/ref-long.f32"
  reference long-from-seek "$work/ref-from-seek.f32"
  local total after before
  total=$(frames_of "$out")
  after=$((480000 - seek_to * rate + 284))
  before=$((total - after))
  echo "$total frames: $before before the seek, $after after it"
  [ $before -ge $rate ] && [ $before -lt $((seek_to * rate)) ] || { echo "the seek is not in the middle"; return 1; }
  "$tools/tamborix_compare_streams" "$out" "$work/ref-long.f32" --channels 2 --range "0:$before" &&
    "$tools/tamborix_compare_streams" "$out" "$work/ref-from-seek.f32" --channels 2 --range "$before:"
}
check "cvlc, seek to 6 s through the rc interface: the stream after it starts clean" seeked

# --- Installed ------------------------------------------------------------------
prefix=$work/prefix
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
installed() {
  cmake --install "$build" --component plugins --prefix "$prefix" >/dev/null || return 1
  local dir=$prefix/lib/$multiarch/vlc/plugins
  test -f "$dir/audio_filter/libtamborix_plugin.so" || { echo "not installed: $dir/audio_filter"; return 1; }
  # vlc-cache-gen is for VLC's own folder only: no cache in a prefix.
  [ ! -e "$dir/plugins.dat" ] || { echo "a plugin cache was written into the prefix"; return 1; }
  chmod -R a+rX "$prefix"
  local out=$work/out/installed.wav
  vlc "$dir" "$out" "$work/stereo.wav" || { tail -n 20 "$out.log"; return 1; }
  "$tools/tamborix_compare_streams" "$out" "$work/ref-stereo.f32" --channels 2 --frames $((frames + 284))
}
check "cmake --install --component plugins: lib/$multiarch/vlc/plugins/audio_filter, found through VLC_PLUGIN_PATH" \
  installed

# A system install: --prefix /usr in a private mount namespace whose /usr
# is an overlay (what the install writes stays in the test's folder). The
# install updates VLC's plugin cache, and VLC then finds the module with no
# VLC_PLUGIN_PATH, through the cache.
system_installed() {
  local vlcdir=/usr/lib/$multiarch/vlc/plugins out=$work/out/system.wav
  mkdir -p "$work/overlay/upper" "$work/overlay/work"
  unshare -m bash -c '
    set -e
    mount --make-rprivate /
    mount -t overlay overlay -o "lowerdir=/usr,upperdir=$1/overlay/upper,workdir=$1/overlay/work" /usr
    cmake --install "$3" --component plugins --prefix /usr >/dev/null
    test -f "$2/audio_filter/libtamborix_plugin.so"
    grep -aq libtamborix_plugin.so "$2/plugins.dat" || { echo "the plugin cache does not list the module"; exit 1; }
    "${@:6}" env HOME="$1/home" timeout 60 cvlc -I dummy --no-video --play-and-exit \
      --audio-resampler=ugly --aout afile --audiofile-format float32 --audiofile-file "$4" \
      --audio-filter tamborix -vv "$5" vlc://quit >"$4.log" 2>&1
    grep -q "loading plugins cache file $2/plugins.dat" "$4.log"' \
    _ "$work" "$vlcdir" "$build" "$out" "$work/stereo.wav" "${as_player[@]}" || return 1
  "$tools/tamborix_compare_streams" "$out" "$work/ref-stereo.f32" --channels 2 --frames $((frames + 284))
}
overlay_works() {  # a private mount namespace with an overlay, tried on scratch folders
  mkdir -p "$work/probe/lower" "$work/probe/upper" "$work/probe/work" "$work/probe/merged"
  unshare -m bash -c 'mount --make-rprivate / &&
    mount -t overlay overlay -o "lowerdir=$1/lower,upperdir=$1/upper,workdir=$1/work" "$1/merged"' \
    _ "$work/probe" 2>/dev/null
}
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && overlay_works &&
   [ -e "/usr/lib/$multiarch/vlc/plugins/plugins.dat" ]; then
  check "cmake --install --prefix /usr (in a private overlay of /usr): VLC's plugin cache lists the module, VLC plays through it" \
    system_installed
else
  echo "SKIP the system install (needs root, a private mount namespace with overlays, VLC's plugin cache)"
fi

finish
