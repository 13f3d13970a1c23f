#!/usr/bin/env bash
# Runs the PipeWire filter-chain example (plugins/pipewire/tamborix-leveler.conf)
# end to end in a private session (plugins/tests/pipewire_session.sh: session
# bus, pipewire with its default configuration plus the example as a drop-in
# and a null sink, scheduled by pipewire's dummy driver, as "the system's
# output", and wireplumber). The leveler sink is made the
# default output as the user steps say, pw-play plays a test signal into
# it, and pw-record records the system output's monitor. The recording must
# be the leveled input: tamborix_match_level compares it with the tech's own
# stream of the same input.
#
#   plugins/tests/pipewire_test.sh [BUILD_DIR]     (default: build)
#
# Budget: about 10 s (the signal plays in real time for 4.5 s); every wait
# is bounded and every process this script starts is ended by its PID.
# Prints one line per check and closes with "N passed, M failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools=$build/plugins/tests
for f in "$tools/tamborix_reference_host" "$tools/tamborix_match_level" \
         "$tools/tamborix_test_signal" "$build/plugins/lv2/tamborix.lv2/tamborix.so"; do
  [ -e "$f" ] || { echo "missing $f: build the project first (cmake --build $build)" >&2; exit 1; }
done
for tool in dbus-daemon pipewire wireplumber pw-cli pw-link pw-play pw-record wpctl sox; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.d/plugins.txt)" >&2; exit 1; }
done

work=$(mktemp -d)
# A private environment: runtime, configuration and state directories, the
# session bus and the plugin path. Nothing of the machine's own sessions.
# shellcheck source=plugins/tests/pipewire_session.sh
source "$root/plugins/tests/pipewire_session.sh"
trap session_cleanup EXIT
trap 'exit 1' INT TERM  # a time limit's signal still runs the cleanup
export LV2_PATH=$build/plugins/lv2

# The example as a user installs it, with one control changed as a user
# would (output gain -4 dB, to see that controls reach the plugin), and a
# null sink in place of the sound card.
sed 's/"output_gain" = 0$/"output_gain" = -4/' "$root/plugins/pipewire/tamborix-leveler.conf" \
  >"$work/config/pipewire/pipewire.conf.d/tamborix-leveler.conf"
grep -q '"output_gain" = -4$' "$work/config/pipewire/pipewire.conf.d/tamborix-leveler.conf" ||
  { echo "the example has no output_gain control line to change" >&2; exit 1; }
null_node_conf tamborix_test_output "Test output" Audio/Sink "FL FR" \
  >"$work/config/pipewire/pipewire.conf.d/test-output.conf"

# shellcheck source=plugins/tests/host_checks.sh
source "$root/plugins/tests/host_checks.sh" pipewire

session_start || { fail "private PipeWire session started"; logs dbus.log pipewire.log; finish; }

leveler_linked() { pw-link -l | grep -A1 '^tamborix_test_output:playback_FL' | grep -q 'tamborix_leveler.output:output_FL'; }

if wait_for 15 leveler_linked; then
  pass "filter-chain loaded the LV2 plugin; its output linked to the system output"
else
  fail "filter-chain loaded the LV2 plugin; its output linked to the system output"
  logs pipewire.log wireplumber.log
  pw-cli ls Node | grep -E 'node.name|media.class'
  finish
fi

# The user step: the leveler sink becomes the default output. Its own
# output must stay on the system output.
leveler=$(node_id tamborix_leveler)
if [ -n "$leveler" ] && wpctl set-default "$leveler" &&
   wait_for 5 bash -c 'wpctl status | grep -q "\*.*Tamborix leveler"' && sleep 0.5 && leveler_linked; then
  pass "leveler is the default output; its output still goes to the system output"
else
  fail "leveler is the default output; its output still goes to the system output"
  wpctl status
  pw-link -l
fi

# 1 s of silence, 3 s of the test signal, 0.5 s of silence.
"$tools/tamborix_test_signal" "$work/signal.wav" 2 48000 144000 &&
  sox -V1 "$work/signal.wav" "$work/input.wav" pad 1 0.5 || { fail "test signal"; finish; }

pw-record --target tamborix_test_output -P '{ stream.capture.sink = true }' \
  --format f32 --rate 48000 --channels 2 "$work/recorded.wav" >"$work/record.log" 2>&1 &
record=$!
pids+=("$record")
wait_for 5 bash -c 'pw-link -l | grep -q "tamborix_test_output:monitor_FL"' ||
  { fail "pw-record linked to the output's monitor"; logs record.log wireplumber.log; finish; }

timeout 20 pw-play --target tamborix_leveler "$work/input.wav" >"$work/play.log" 2>&1 &
play=$!
pids+=("$play")
sleep 1.5
driver=$(node_id Dummy-Driver)
# grep reads all of pw-cli's output: with -q it could stop early, and the
# pipeline would fail on pw-cli's broken pipe (pipefail).
if [ -n "$driver" ] && pw-cli info "$driver" | grep 'state: "running"' >/dev/null; then
  pass "the dummy driver drives the graph while the signal plays"
else
  fail "the dummy driver drives the graph while the signal plays"
  pw-cli info "$driver"
fi
if wait "$play"; then
  pass "pw-play played the signal into the leveler sink"
else
  fail "pw-play played the signal into the leveler sink"
  logs play.log
fi
sleep 0.5
kill -INT "$record" 2>/dev/null
for _ in $(seq 50); do kill -0 "$record" 2>/dev/null || break; sleep 0.1; done

"$tools/tamborix_reference_host" "$work/input.wav" "$work/reference.f32" --set 2=-4 >/dev/null
if "$tools/tamborix_match_level" "$work/recorded.wav" "$work/reference.f32" --channels 2 \
     --input "$work/input.wav" --latency 284 --tolerance 0.5 >"$work/match.log" 2>&1; then
  pass "the recording is the leveled input: $(cat "$work/match.log")"
else
  fail "the recording is the leveled input"
  cat "$work/match.log"
fi
finish
