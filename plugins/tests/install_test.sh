#!/usr/bin/env bash
# The install components as a user installs them: `cmake --install BUILD
# --component plugins` and `--component tamborix` into a temporary prefix,
# then every host finds the plugins there the way docs/plugins.md says and
# runs them: lv2ls and ffmpeg's lv2 filter through LV2_PATH, analyseplugin
# and sox through LADSPA_PATH, GStreamer's LV2 elements (gst-launch-1.0,
# the toggles set on the element) and, for an install under ~/.local, lilv's
# own ~/.lv2 through a link. Each run is compared with the tech's stream of
# the same input (tamborix_reference_host). Also checks the folders of a
# build configured for /usr (the multiarch library folder).
#
#   plugins/tests/install_test.sh [BUILD_DIR]     (default: build)
#
# Budget: about 5 s. Prints one line per check and closes with
# "N passed, M failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools=$build/plugins/tests
for f in "$tools/tamborix_reference_host" "$tools/tamborix_compare_streams" "$tools/tamborix_test_signal"; do
  [ -e "$f" ] || { echo "missing $f: build the project first (cmake --build $build)" >&2; exit 1; }
done
for tool in lv2ls analyseplugin sox ffmpeg gst-launch-1.0 gst-inspect-1.0; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.d/plugins.txt)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LV2_PATH LADSPA_PATH
# GStreamer keeps a registry of the elements it found; a private one makes
# it look at this prefix afresh.
export GST_REGISTRY=$work/gst-registry.bin HOME=$work/home
mkdir -p "$HOME"

# shellcheck source=plugins/tests/host_checks.sh
source "$root/plugins/tests/host_checks.sh" install

prefix=$work/prefix
uri='urn:tamborix:leveler#'
frames=24000
declare -A channels=([stereo]=2 [surround51]=6 [surround71]=8)
for layout in stereo surround51 surround71; do
  "$tools/tamborix_test_signal" "$work/$layout.wav" "${channels[$layout]}" 48000 "$frames" ||
    { echo "cannot write the test signal" >&2; exit 1; }
done

installed() {
  cmake --install "$build" --component plugins --prefix "$prefix" &&
    cmake --install "$build" --component tamborix --prefix "$prefix" &&
    for f in bin/tamborix lib/lv2/tamborix.lv2/tamborix.so lib/lv2/tamborix.lv2/manifest.ttl \
             lib/lv2/tamborix.lv2/tamborix.ttl lib/ladspa/tamborix-ladspa.so; do
      test -f "$prefix/$f" || { echo "not installed: $f"; return 1; }
    done
}
check "cmake --install, components plugins and tamborix: the bundle, the LADSPA library and the tool" installed

# The tech's stream of a layout's test signal with the LV2 defaults (the
# 7.1 side pair on), latency kept, as hosts that do not compensate it give.
for layout in stereo surround51 surround71; do
  set_side=()
  [ "$layout" = surround71 ] && set_side=(--set 11=1)
  "$tools/tamborix_reference_host" "$work/$layout.wav" "$work/ref-$layout.f32" "${set_side[@]}" >/dev/null
done
compare() {  # compare HOST_OUTPUT LAYOUT [OPTIONS...]
  "$tools/tamborix_compare_streams" "$1" "$work/ref-$2.f32" --channels "${channels[$2]}" \
    --frames "$frames" "${@:3}"
}

# --- LV2 hosts, LV2_PATH=P/lib/lv2 -------------------------------------------
export LV2_PATH=$prefix/lib/lv2
check "lv2ls with LV2_PATH=P/lib/lv2 lists the three plugins" bash -c '
  lv2ls | grep -c "^urn:tamborix:leveler#\(stereo\|surround51\|surround71\)$" | grep -qx 3'
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/surround51.wav" \
  -af 'lv2=p=urn\\:tamborix\\:leveler#surround51' -c:a pcm_f32le "$work/ffmpeg-lv2.wav"
check "ffmpeg -af lv2 from P/lib/lv2: the tech's stream" compare "$work/ffmpeg-lv2.wav" surround51

# GStreamer 1.22 starts every LV2 toggle at false, whatever the plugin
# declares: leveling (and the 7.1 side pair) are set on the element.
gst_run() {  # gst_run LAYOUT PROPERTIES...: the layout's signal through its element
  local layout=$1
  shift
  gst-launch-1.0 -q filesrc location="$work/$layout.wav" ! wavparse ! audioconvert ! \
    "urn-tamborix-leveler-$layout" "$@" ! audioconvert ! \
    audio/x-raw,format=F32LE ! wavenc ! filesink location="$work/gst-$layout.wav"
}
check "gst-inspect-1.0 finds the element from P/lib/lv2; its leveling toggle starts at false" bash -c '
  gst-inspect-1.0 urn-tamborix-leveler-stereo | tee /dev/stderr | grep -A2 "^  leveling " | grep -q "Default: false"'
for layout in stereo surround51 surround71; do
  props=(leveling=true)
  [ "$layout" = surround71 ] && props+=(side-pair=true)
  gst_run "$layout" "${props[@]}" >"$work/log" 2>&1 || cat "$work/log"
  check "gst-launch-1.0 urn-tamborix-leveler-$layout ${props[*]}: the tech's stream" \
    compare "$work/gst-$layout.wav" "$layout"
done
# Left at GStreamer's false, the leveling toggle bypasses the leveler.
gst_run stereo >"$work/log" 2>&1 || cat "$work/log"
"$tools/tamborix_reference_host" "$work/stereo.wav" "$work/ref-gst-off.f32" --set 0=0 >/dev/null
check "gst-launch-1.0 urn-tamborix-leveler-stereo without leveling=true: bypassed" \
  "$tools/tamborix_compare_streams" "$work/gst-stereo.wav" "$work/ref-gst-off.f32" --channels 2 --frames "$frames"
unset LV2_PATH

# --- LADSPA hosts, LADSPA_PATH=P/lib/ladspa ----------------------------------
export LADSPA_PATH=$prefix/lib/ladspa
check "analyseplugin with LADSPA_PATH=P/lib/ladspa lists the three plugins" bash -c '
  analyseplugin tamborix-ladspa.so | grep -c "^Plugin Label: \"tamborix_\(stereo\|surround51\|surround71\)\"$" | grep -qx 3'
# sox runs the LADSPA plugin on its own 32-bit conversion of the input; with
# -l it moves the output earlier by the reported latency.
sox -V1 "$work/stereo.wav" -e floating-point -b 32 "$work/sox-quantised.wav"
sox -V1 "$work/stereo.wav" -e floating-point -b 32 "$work/sox.wav" \
  ladspa -l tamborix-ladspa tamborix_stereo 1 1 0 0 0 -3 0 -3 -3
"$tools/tamborix_reference_host" "$work/sox-quantised.wav" "$work/ref-sox.f32" --pad 284 >/dev/null
check "sox ladspa -l from P/lib/ladspa: the tech's stream, latency compensated" \
  "$tools/tamborix_compare_streams" "$work/sox.wav" "$work/ref-sox.f32" --channels 2 --frames "$frames" \
  --shift 284 --tolerance 1e-6
unset LADSPA_PATH

# --- A user install under ~/.local, found through ~/.lv2 ---------------------
# The steps of docs/plugins.md: lilv's default path has ~/.lv2, not
# ~/.local/lib/lv2.
user_install() {
  cmake --install "$build" --component plugins --prefix "$HOME/.local" >/dev/null &&
    mkdir -p "$HOME/.lv2" && ln -sfn "$HOME/.local/lib/lv2/tamborix.lv2" "$HOME/.lv2/tamborix.lv2" &&
    lv2ls | grep -x "${uri}stereo" >/dev/null &&
    LADSPA_PATH=$HOME/.local/lib/ladspa analyseplugin tamborix-ladspa.so | grep tamborix_stereo >/dev/null
}
# (grep reads to the end: with pipefail, grep -q could stop the listing
# early and fail the pipeline through the lister's broken pipe.)
check "~/.local install: lv2ls finds it through the ~/.lv2 link, analyseplugin through LADSPA_PATH" user_install

# --- A build configured for /usr ---------------------------------------------
# Configured only (nothing built): its install script names the folders.
usr_folders() {
  cmake -S "$root" -B "$work/usr-build" -DCMAKE_INSTALL_PREFIX=/usr -DTAMBORIX_WITH_TOOLS=OFF \
    -DTAMBORIX_WITH_BENCH=OFF -DTAMBORIX_WITH_FUZZ=OFF -DBUILD_TESTING=OFF >/dev/null || return 1
  local arch script=$work/usr-build/plugins/cmake_install.cmake
  arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  grep -F "\${CMAKE_INSTALL_PREFIX}/lib/$arch/lv2/tamborix.lv2" "$script" | head -n 1 &&
    grep -F "\${CMAKE_INSTALL_PREFIX}/lib/$arch/ladspa" "$script" | head -n 1
}
check "configured for /usr: the plugins go to /usr/lib/<multiarch>/lv2 and ladspa (where sox looks)" usr_folders

finish
