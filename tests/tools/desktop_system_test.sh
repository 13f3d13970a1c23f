#!/usr/bin/env bash
# `tamborix desktop enable --system` with a real PipeWire, without touching
# the machine: the script runs itself in a private mount namespace (unshare,
# as root) where /etc, /usr/local and /var/lib are overlays whose writes go
# to a temporary folder and vanish with the namespace. There, enable
# --system writes /etc/pipewire/pipewire.conf.d, links the bundle into
# /usr/local/lib/lv2 (on lilv's default path), and a private session
# (plugins/tests/pipewire_session.sh, no drop-in of the user's but the test
# devices) must have the sink and the microphone source; disable --system
# must leave no file, link or folder of its own, and, after a restart, no
# node.
#
#   tests/tools/desktop_system_test.sh [BUILD_DIR]     (default: build)
#
# Budget: about 8 s. Prints one line per check and closes with
# "N passed, M failed", or one SKIP line when it cannot have a private mount
# namespace (not root).
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [ -z "${TAMBORIX_TEST_PRIVATE_MOUNTS:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "SKIP desktop --system: needs root and unshare for a private mount namespace"
    exit 0
  fi
  exec unshare --mount --propagation private env TAMBORIX_TEST_PRIVATE_MOUNTS=1 bash "$0" "$build"
fi

work=$(mktemp -d)
overlays=$(mktemp -d)
# shellcheck source=plugins/tests/pipewire_session.sh
source "$root/plugins/tests/pipewire_session.sh"
cleanup() {
  session_cleanup
  for d in /var/lib /usr/local /etc; do umount "$d" 2>/dev/null; done
  rm -rf "$overlays"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
unset LV2_PATH

# shellcheck source=plugins/tests/host_checks.sh
source "$root/plugins/tests/host_checks.sh" desktop-system

# The installed tool and plugins, outside the overlays.
prefix=$work/prefix
{ cmake --install "$build" --component tamborix --prefix "$prefix" &&
  cmake --install "$build" --component plugins --prefix "$prefix"; } >"$work/install.log" 2>&1 ||
  { fail "install into a temporary prefix"; cat "$work/install.log"; finish; }
tamborix=$prefix/bin/tamborix

for d in /etc /usr/local /var/lib; do
  o=$overlays/$(echo "$d" | tr / _)
  mkdir -p "$o/upper" "$o/work"
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$o/upper,workdir=$o/work" "$d" ||
    { echo "SKIP desktop --system: cannot mount an overlay on $d"; exit 0; }
done
for d in /etc/pipewire/pipewire.conf.d/tamborix-desktop-sink.conf /usr/local/lib/lv2/tamborix.lv2 \
         /var/lib/tamborix; do
  [ -e "$d" ] && { echo "SKIP desktop --system: the machine already has $d"; exit 0; }
done

dropins=$XDG_CONFIG_HOME/pipewire/pipewire.conf.d
null_node_conf tamborix_test_output "Test output" Audio/Sink "FL FR FC LFE RL RR" >"$dropins/test-output.conf"
null_node_conf tamborix_test_input "Test input" Audio/Source/Virtual MONO >"$dropins/test-input.conf"

enabled() {
  "$tamborix" desktop enable --system --layout 5.1 --microphone &&
    test -f /etc/pipewire/pipewire.conf.d/tamborix-desktop-sink.conf &&
    test -f /etc/pipewire/pipewire.conf.d/tamborix-desktop-microphone.conf &&
    test -f /var/lib/tamborix/desktop-files.txt &&
    [ "$(readlink /usr/local/lib/lv2/tamborix.lv2)" = "$prefix/lib/lv2/tamborix.lv2" ] &&
    # Nothing of the user's.
    ! ls "$dropins" | grep -q tamborix-desktop && ! test -e "$HOME/.lv2"
}
check "enable --system: /etc/pipewire drop-ins, the bundle linked into /usr/local/lib/lv2" enabled

session_start || { fail "private PipeWire session started"; finish; }
nodes_present() {
  pw-link -i | grep -q '^tamborix_leveler:playback_RR$' &&
    pw-link -l | grep -A1 '^tamborix_microphone.input:input_MONO' | grep -q 'tamborix_test_input:capture_MONO'
}
check "PipeWire has the 5.1 sink and the microphone from the system's drop-ins" wait_for 15 nodes_present
check "status --system: both nodes present" bash -c '
  out=$("$1" desktop status --system) && echo "$out" &&
    echo "$out" | grep -q "node tamborix_leveler: Audio/Sink, channels \[ FL FR FC LFE RL RR \]" &&
    echo "$out" | grep -q "node tamborix_microphone: Audio/Source, channels \[ MONO \]"' _ "$tamborix"

disabled() {
  "$tamborix" desktop disable --system &&
    ! test -e /etc/pipewire && ! test -e /usr/local/lib/lv2 && ! test -e /var/lib/tamborix
}
check "disable --system: no drop-in, link, record or folder of enable's left" disabled
session_restart || { fail "PipeWire restarted"; finish; }
sleep 1
check "disable --system, PipeWire restarted: no leveler node" bash -c '
  pw-cli info 0 >/dev/null && ! pw-cli ls Node | grep "node.name = \"tamborix_\(leveler\|microphone\)"'
finish
