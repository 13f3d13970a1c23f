#!/usr/bin/env bash
# `tamborix desktop` with a real PipeWire: the tool and the plugins installed
# into a temporary prefix as a user installs them (cmake --install, both
# components), a private session (plugins/tests/pipewire_session.sh: session
# bus, pipewire with null devices scheduled by its dummy driver, wireplumber),
# and LV2_PATH unset, so that PipeWire finds the plugin only where enable
# makes sure it does. For each layout: enable, restart the session, then the
# sink must have the layout's channels and positions, and what pw-play plays
# into it must come out of the device behind it as the tech's stream
# (tamborix_match_level: the level of every 100 ms window within 0.5 dB,
# samples exact where the delay is whole blocks). With --microphone, the
# leveled source is fed from a null input and must give the tech's stream of
# that input, mono as the tool levels a mono file. `set` must change the
# running sink at once (the device gets the leveled stream, then exactly the
# input, switched within one quantum, PipeWire not restarted) and hold after
# a restart. disable must leave no file, no link and, after a restart, no
# node.
#
#   tests/tools/desktop_test.sh [BUILD_DIR]     (default: build)
#
# Budget: about 35 s (each layout plays 3 s in real time, `set` 5 s). Prints one line
# per check and closes with "N passed, M failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tools=$build/plugins/tests
for f in "$tools/tamborix_reference_host" "$tools/tamborix_match_level" "$tools/tamborix_test_signal"; do
  [ -e "$f" ] || { echo "missing $f: build the project first (cmake --build $build)" >&2; exit 1; }
done
for tool in dbus-daemon pipewire wireplumber pw-cli pw-dump pw-link pw-play pw-record wpctl sox; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.d/plugins.txt)" >&2; exit 1; }
done

work=$(mktemp -d)
# shellcheck source=plugins/tests/pipewire_session.sh
source "$root/plugins/tests/pipewire_session.sh"
trap session_cleanup EXIT
trap 'exit 1' INT TERM  # a time limit's signal still runs the cleanup
unset LV2_PATH

# shellcheck source=plugins/tests/host_checks.sh
source "$root/plugins/tests/host_checks.sh" desktop

prefix=$work/prefix
{ cmake --install "$build" --component tamborix --prefix "$prefix" &&
  cmake --install "$build" --component plugins --prefix "$prefix"; } >"$work/install.log" 2>&1 ||
  { fail "install into a temporary prefix"; cat "$work/install.log"; finish; }
tamborix=$prefix/bin/tamborix
dropins=$XDG_CONFIG_HOME/pipewire/pipewire.conf.d
sink_file=$dropins/tamborix-desktop-sink.conf
mic_file=$dropins/tamborix-desktop-microphone.conf
record=$XDG_STATE_HOME/tamborix/desktop-files.txt

# --- Before PipeWire runs ------------------------------------------------------
check "disable before any enable: nothing to remove, exit 0" bash -c '
  out=$("$1" desktop disable) && echo "$out" && echo "$out" | grep -q "^Nothing to remove"' _ "$tamborix"
check "wrong input refused with exit 2: --layout 9.1, --mode 3, a stray option" bash -c '
  for args in "enable --layout 9.1" "enable --mode 3" "enable --speakers" "status --microphone" "frobnicate"; do
    "$1" desktop $args; rc=$?; echo "$args: exit $rc"; [ "$rc" -eq 2 ] || exit 1
  done' _ "$tamborix"
enable_offline() {
  "$tamborix" desktop enable --layout stereo --microphone | tee "$work/enable.txt" &&
    grep -q "PipeWire is not running" "$work/enable.txt" &&
    test -f "$sink_file" && test -f "$mic_file" && test -f "$record" &&
    # LV2_PATH is unset: lilv's default path, where ~/.lv2 is first.
    [ "$(readlink "$HOME/.lv2/tamborix.lv2")" = "$prefix/lib/lv2/tamborix.lv2" ]
}
check "enable with PipeWire not running: drop-ins written, the bundle linked into ~/.lv2, said so" enable_offline
enable_twice() {
  cp "$sink_file" "$work/sink-1.conf" && cp "$mic_file" "$work/mic-1.conf" && cp "$record" "$work/record-1" &&
    "$tamborix" desktop enable --layout stereo --microphone &&
    cmp "$sink_file" "$work/sink-1.conf" && cmp "$mic_file" "$work/mic-1.conf" && cmp "$record" "$work/record-1"
}
check "enable twice: the same files, the same record" enable_twice
check "enable with PipeWire not installed (no PipeWire program on PATH): files written, said so" bash -c '
  out=$(PATH=/nonexistent "$1" desktop enable --layout stereo --microphone) && echo "$out" &&
    echo "$out" | grep -q "^PipeWire is not installed" && cmp "$2" "$3"' _ "$tamborix" "$sink_file" "$work/sink-1.conf"
# disable removes only what enable writes: not a path added to the record,
# not a drop-in edited into something else since (both named, exit 1).
tampered() {
  echo "victim" >"$work/victim" && printf 'file\t%s\n' "$work/victim" >>"$record" &&
    sed -i '1s/.*/# my own microphone settings/' "$mic_file" || return 1
  "$tamborix" desktop disable | tee "$work/disable.txt"
  local rc=${PIPESTATUS[0]}
  echo "exit $rc"
  [ "$rc" -eq 1 ] && test -f "$work/victim" && test -f "$mic_file" && ! test -e "$sink_file" &&
    grep -q "^Kept $work/victim: not a file enable writes" "$work/disable.txt" &&
    grep -q "^Kept $mic_file: changed since enable wrote it" "$work/disable.txt"
}
check "disable with a tampered record and an edited drop-in: removes neither, names both, exit 1" tampered
rm -f "$mic_file" "$work/victim"
"$tamborix" desktop enable --layout stereo --microphone >/dev/null
# LV2_PATH set in the systemd user manager's environment replaces lilv's
# default path. There is no user manager here: a stand-in systemctl on PATH
# answers show-environment as systemd does (NAME=VALUE lines).
mkdir -p "$work/manager"
cat >"$work/manager/systemctl" <<'EOF'
#!/bin/sh
[ "$1 $2" = "--user show-environment" ] || exit 1
printf 'HOME=%s\nLV2_PATH=%s\n' "$HOME" "$MANAGER_LV2_PATH"
EOF
chmod +x "$work/manager/systemctl"
check "the user manager's LV2_PATH without ~/.lv2 and without the bundle: enable refuses (exit 1), says what to do" bash -c '
  out=$(PATH=$2:$PATH MANAGER_LV2_PATH=/usr/lib/lv2 "$1" desktop enable 2>&1); rc=$?; echo "$out"; echo "exit $rc"
  [ "$rc" -eq 1 ] && echo "$out" | grep -q "LV2_PATH of the systemd user manager: /usr/lib/lv2"' _ "$tamborix" "$work/manager"
check "the user manager's LV2_PATH with the bundle's folder: enable finds the plugin there" bash -c '
  out=$(PATH=$2:$PATH MANAGER_LV2_PATH=/usr/lib/lv2:$3 "$1" desktop enable --layout stereo --microphone) &&
    echo "$out" && echo "$out" | grep -q "^PipeWire finds the LV2 plugin in $3/tamborix.lv2$"' \
  _ "$tamborix" "$work/manager" "$prefix/lib/lv2"
# The example configuration copied by hand before: a second sink of the
# same name; enable points it out.
check "enable names a hand-copied example drop-in that loads the leveler too" bash -c '
  cp "$2" "$3/tamborix-leveler.conf" && out=$("$1" desktop enable --layout stereo --microphone) &&
    rm "$3/tamborix-leveler.conf" && echo "$out" | grep -q "^Note: $3/tamborix-leveler.conf loads the leveler too"' \
  _ "$tamborix" "$root/plugins/pipewire/tamborix-leveler.conf" "$dropins"

# --- With PipeWire, each layout --------------------------------------------------
session_start || { fail "private PipeWire session started"; logs dbus.log pipewire.log; finish; }

declare -A positions=([stereo]="FL FR" [5.1]="FL FR FC LFE RL RR" [7.1]="FL FR FC LFE RL RR SL SR")
frames=144000  # 3 s at 48 kHz
null_node_conf tamborix_test_input "Test input" Audio/Source/Virtual MONO >"$dropins/test-input.conf"

sink_ports() {  # the sink's input ports, by position
  pw-link -i | sed -n 's/^tamborix_leveler:playback_//p' | tr '\n' ' ' | sed 's/ $//'
}
linked_to_output() {  # the leveler's output on the test output
  pw-link -l | grep -A1 '^tamborix_test_output:playback_FL' | grep -q 'tamborix_leveler.output:output_FL'
}
mic_fed() {  # the microphone's input stream on the test input
  pw-link -l | grep -A1 '^tamborix_microphone.input:input_MONO' | grep -q 'tamborix_test_input:capture_MONO'
}

for layout in stereo 5.1 7.1; do
  pos=${positions[$layout]}
  n=$(echo "$pos" | wc -w)
  mic=()
  [ "$layout" = stereo ] && mic=(--microphone)
  null_node_conf tamborix_test_output "Test output" Audio/Sink "$pos" >"$dropins/test-output.conf"
  # With stereo, a second output of lower priority, to switch the default
  # to, and a probe that records what goes into the leveler and what comes
  # out of it in one stream, to measure the delay the leveler adds.
  if [ "$layout" = stereo ]; then
    null_node_conf tamborix_test_output_b "Test output B" Audio/Sink "$pos" |
      sed 's/priority.session = 2000/priority.session = 1000/' >"$dropins/test-output-b.conf"
    null_node_conf tamborix_test_probe "Test probe" Audio/Sink "FL FR" |
      sed 's/priority.session = 2000/priority.session = 10/' >"$dropins/test-probe.conf"
  else
    rm -f "$dropins/test-output-b.conf" "$dropins/test-probe.conf"
  fi
  "$tamborix" desktop enable --layout "$layout" "${mic[@]}" >"$work/enable.txt" 2>&1 ||
    { fail "$layout: enable"; cat "$work/enable.txt"; continue; }
  grep -q "PipeWire is running: restart it" "$work/enable.txt" ||
    { fail "$layout: enable says PipeWire needs a restart"; cat "$work/enable.txt"; }
  session_restart || { fail "$layout: PipeWire restarted"; logs pipewire.log; finish; }

  if wait_for 15 linked_to_output; then
    pass "$layout: the filter-chain loaded the plugin; its output is linked to the default output"
  else
    fail "$layout: the filter-chain loaded the plugin; its output is linked to the default output"
    logs pipewire.log wireplumber.log
    continue
  fi
  check "$layout: the sink has $n channels at $pos" bash -c '[ "$1" = "$2" ]' _ "$(sink_ports)" "$pos"
  check "$layout: status shows the sink node with its positions" bash -c '
    out=$("$1" desktop status) && echo "$out" &&
      echo "$out" | grep -q "node tamborix_leveler: Audio/Sink, channels \[ $2 \]" &&
      echo "$out" | grep -q "^Latency: the leveler 284 frames (5.9 ms at 48000 Hz), plus PipeWire.s quantum [0-9]* frames"' \
    _ "$tamborix" "$pos"

  if [ "$layout" = stereo ]; then
    # The leveler plays into the default output and follows it.
    check "the default output changed to B: the leveler's output follows it" bash -c '
      wpctl set-default "$1" && for _ in $(seq 25); do
        pw-link -l | grep -A1 "^tamborix_leveler.output:output_FL" | grep -q "tamborix_test_output_b:playback_FL" && exit 0
        sleep 0.2
      done; pw-link -l; exit 1' _ "$(node_id tamborix_test_output_b)"
  fi
  # The user step: the leveler becomes the default; its own output goes to
  # the output WirePlumber ranks first (here the test output, priority 2000).
  sink_id=$(node_id tamborix_leveler)
  wpctl set-default "$sink_id" >/dev/null 2>&1
  wait_for 5 linked_to_output ||
    { fail "$layout: the leveler is the default output; its output on the test output"; pw-link -l; }
  "$tools/tamborix_test_signal" "$work/signal.wav" "$n" 48000 "$frames" &&
    sox -V1 "$work/signal.wav" "$work/input-$layout.wav" pad 1 0.5 || { fail "test signal"; finish; }
  # The tech's stream with the plugin's defaults (the 7.1 side pair on).
  side=()
  [ "$layout" = 7.1 ] && side=(--set 11=1)
  "$tools/tamborix_reference_host" "$work/input-$layout.wav" "$work/reference-$layout.f32" "${side[@]}" >/dev/null

  recorders=()
  pw-record --target tamborix_test_output -P '{ stream.capture.sink = true }' --format f32 --rate 48000 \
    --channels "$n" --channel-map "$(echo "$pos" | tr ' ' ',')" "$work/recorded-$layout.wav" \
    >"$work/record.log" 2>&1 &
  recorders+=($!)
  pids+=($!)
  if [ "$layout" = stereo ]; then
    # The probe: FL what applications play into the sink (its monitor), FR
    # what the leveler plays into the output (the output's monitor).
    pw-link tamborix_leveler:monitor_FL tamborix_test_probe:playback_FL &&
      pw-link tamborix_test_output:monitor_FL tamborix_test_probe:playback_FR ||
      fail "stereo: the probe linked to the sink's and the output's monitors"
    pw-record --target tamborix_test_probe -P '{ stream.capture.sink = true }' --format f32 --rate 48000 \
      --channels 2 "$work/probe.wav" >"$work/record-probe.log" 2>&1 &
    recorders+=($!)
    pids+=($!)
  fi
  if [ ${#mic[@]} -gt 0 ]; then
    if wait_for 10 mic_fed; then
      pass "--microphone: the leveled source is fed from the default input"
    else
      fail "--microphone: the leveled source is fed from the default input"
      pw-link -l
    fi
    check "--microphone: status shows the source node, mono" bash -c '
      "$1" desktop status | tee /dev/stderr | grep -q "node tamborix_microphone: Audio/Source, channels \[ MONO \]"' \
      _ "$tamborix"
    # The microphone's signal: the first channel of the test signal, mono.
    sox -V1 "$work/input-$layout.wav" -c 1 "$work/mic-input.wav" remix 1
    # The tech's stream of a mono input, as the tool levels a mono file: the
    # front pair fed the channel twice, in mode 2; its first channel kept.
    sox -V1 "$work/mic-input.wav" "$work/mic-pair.wav" remix 1 1
    "$tools/tamborix_reference_host" "$work/mic-pair.wav" "$work/mic-pair.f32" --set 6=2 >/dev/null
    # The left channel of the raw floats, bit for bit (sox would round them
    # through its 32-bit integers).
    /usr/bin/python3 -c 'import sys; d = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(b"".join(d[i:i + 4] for i in range(0, len(d), 8)))' \
      "$work/mic-pair.f32" "$work/mic-reference.f32"
    pw-record --target tamborix_microphone --format f32 --rate 48000 --channels 1 --channel-map MONO \
      "$work/recorded-mic.wav" >"$work/record-mic.log" 2>&1 &
    recorders+=($!)
    pids+=($!)
    # WirePlumber links no playback stream to a source, virtual or not: the
    # player is linked to the null input by hand.
    timeout 20 pw-play -P '{ node.name = "tamborix_test_talker" node.autoconnect = false }' \
      "$work/mic-input.wav" >"$work/play-mic.log" 2>&1 &
    mic_play=$!
    pids+=($!)
    wait_for 5 bash -c 'pw-link -o | grep -q "^tamborix_test_talker:"' &&
      pw-link "$(pw-link -o | grep -m1 '^tamborix_test_talker:')" tamborix_test_input:input_MONO ||
      fail "--microphone: the player linked to the null input"
  fi
  wait_for 5 bash -c 'pw-link -l | grep -q "tamborix_test_output:monitor_FL"' ||
    { fail "$layout: pw-record linked to the output's monitor"; logs record.log; }
  if timeout 20 pw-play --target tamborix_leveler "$work/input-$layout.wav" >"$work/play.log" 2>&1; then
    pass "$layout: pw-play played the signal into the sink"
  else
    fail "$layout: pw-play played the signal into the sink"
    logs play.log
  fi
  [ ${#mic[@]} -gt 0 ] && wait "$mic_play"
  sleep 0.5
  for r in "${recorders[@]}"; do kill -INT "$r" 2>/dev/null; done
  for r in "${recorders[@]}"; do
    for _ in $(seq 50); do kill -0 "$r" 2>/dev/null || break; sleep 0.1; done
  done

  if [ "$layout" = stereo ]; then
    # The first sound in and out of the leveler, in the same graph cycles.
    delay() {
      sox -V1 "$work/probe.wav" -t f32 "$work/probe.f32" &&
        /usr/bin/python3 -c 'import array, sys
a = array.array("f"); a.frombytes(open(sys.argv[1], "rb").read())
first = [next((i // 2 for i in range(c, len(a), 2) if a[i] != 0.0), None) for c in (0, 1)]
print("first sound in at frame %s, out at %s" % tuple(first))
sys.exit(0 if None not in first and first[1] - first[0] == 284 else 1)' "$work/probe.f32"
    }
    check_match "stereo: in the graph the leveler adds 284 frames, no quantum" delay
  fi
  check_match "$layout: the device behind the sink got the tech's stream" \
    "$tools/tamborix_match_level" "$work/recorded-$layout.wav" "$work/reference-$layout.f32" --channels "$n" \
    --input "$work/input-$layout.wav" --latency 284 --tolerance 0.5
  if [ ${#mic[@]} -gt 0 ]; then
    check_match "--microphone: the leveled source gave the tech's mono stream of the input" \
      "$tools/tamborix_match_level" "$work/recorded-mic.wav" "$work/mic-reference.f32" --channels 1 \
      --input "$work/mic-input.wav" --latency 284 --tolerance 0.5
  fi
done

# --- desktop set: the running leveler changed live --------------------------------
# The stereo sink again; while pw-play plays a quiet signal into it, `set
# --leveling off` switches the running filter (pw-cli set-param, no restart:
# PipeWire's PID stays). The device behind the sink must get the leveled
# signal first, then exactly the input (leveling off, bypass gain 0 dB), the
# change complete within one quantum (1024 frames): measured over windows of
# 1024 frames, at most two windows are neither the leveled nor the bypassed
# stream. Then after a restart the drop-in holds the setting; `set --mode`
# takes effect at once; an edited drop-in is changed live but not rewritten;
# and `status --watch` says why the meters cannot be read.
null_node_conf tamborix_test_output "Test output" Audio/Sink "FL FR" >"$dropins/test-output.conf"
rm -f "$dropins/test-output-b.conf" "$dropins/test-probe.conf"
"$tamborix" desktop enable --layout stereo >"$work/enable.txt" 2>&1 || { fail "set: enable stereo"; cat "$work/enable.txt"; }
session_restart || { fail "set: PipeWire restarted"; logs pipewire.log; finish; }
wait_for 15 linked_to_output || { fail "set: the sink loaded"; logs pipewire.log; finish; }
wpctl set-default "$(node_id tamborix_leveler)" >/dev/null 2>&1
wait_for 5 linked_to_output
daemon=$session_pipewire_pid
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/live-input.wav" synth 4 pinknoise sine 330 gain -36 pad 0.5 0.5
pw-record --target tamborix_test_output -P '{ stream.capture.sink = true }' --format f32 --rate 48000 \
  --channels 2 --channel-map FL,FR "$work/live-recorded.wav" >"$work/record.log" 2>&1 &
recorder=$!
pids+=($!)
wait_for 5 bash -c 'pw-link -l | grep -q "tamborix_test_output:monitor_FL"'
timeout 20 pw-play --target tamborix_leveler "$work/live-input.wav" >"$work/play.log" 2>&1 &
player=$!
pids+=($!)
sleep 2.5
check "set --leveling off while it plays: the running sink changed, no restart" bash -c '
  out=$("$1" desktop set --leveling off) && echo "$out" &&
    echo "$out" | grep -q "^Changed the running leveler, the sink: mode 1, leveling off" &&
    echo "$out" | grep -q "^Wrote $2: the sink: mode 1, leveling off at the next start too" &&
    kill -0 "$3"' _ "$tamborix" "$sink_file" "$daemon"
wait "$player"
sleep 0.5
kill -INT "$recorder" 2>/dev/null
for _ in $(seq 50); do kill -0 "$recorder" 2>/dev/null || break; sleep 0.1; done
switched() {
  /usr/bin/python3 - "$work/live-input.wav" "$work/live-recorded.wav" <<'EOF'
import array, math, struct, sys

def floats(path):  # a float WAV's samples as they are (no conversion)
    data = open(path, "rb").read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            a = array.array("f")
            a.frombytes(data[at + 8:at + 8 + (min(size, len(data) - at - 8) // 4) * 4])
            return a
        at += 8 + size + (size & 1)
    sys.exit("no data chunk in " + path)

x, y = floats(sys.argv[1]), floats(sys.argv[2])
first_in = next(i for i in range(0, len(x), 2) if x[i] != 0.0) // 2
# The bypassed stream is the input delayed: find the delay from the end.
last = max(i for i in range(0, len(y), 2) if y[i] != 0.0) // 2
last_in = max(i for i in range(0, len(x), 2) if x[i] != 0.0) // 2
delay = last - last_in
if delay < 0 or any(y[2 * (last - k)] != x[2 * (last_in - k)] for k in range(2000)):
    sys.exit("the end of the recording is not the input delayed (bypass)")
# Windows of one quantum: exact bypass, or the leveled stream (louder than
# the input by 3 dB at least), or neither.
quantum = 1024
kinds = []
start = first_in + delay + 4 * quantum
for w in range(start, last - quantum, quantum):
    same = all(y[2 * f + c] == x[2 * (f - delay) + c] for f in range(w, w + quantum) for c in (0, 1))
    rms = lambda a, off: math.sqrt(sum(a[2 * (f - off)] ** 2 for f in range(w, w + quantum)) / quantum)
    louder = 20 * math.log10(max(rms(y, 0), 1e-12) / max(rms(x, delay), 1e-12))
    kinds.append("B" if same else "L" if louder > 3 else "?")
text = "".join(kinds)
print("windows of 1024 frames, L leveled, B bypassed, ? neither:", text)
first_b = text.index("B") if "B" in text else len(text)
head, tail = text[:first_b], text[first_b:]
ok = head.count("L") >= 10 and tail == "B" * len(tail) and len(tail) >= 10 and head.count("?") <= 2 \
     and "?" not in head.rstrip("?")
sys.exit(0 if ok else 1)
EOF
}
check_match "set --leveling off: the device got the leveled stream, then exactly the input, switched within one quantum" switched
session_restart || { fail "set: PipeWire restarted"; logs pipewire.log; finish; }
wait_for 15 bash -c 'pw-cli ls Node | grep -q "node.name = \"tamborix_leveler\""'
check "set, then a restart: the running sink still has leveling off (the drop-in holds it, its hash recorded), 270 frames" bash -c '
  out=$("$1" desktop status) && echo "$out" &&
    echo "$out" | grep -q "^    running: mode 1, leveling off" &&
    echo "$out" | grep -q "^Latency: the leveler 270 frames (5.6 ms at 48000 Hz)" &&
    echo "$out" | grep -q "^  file $2$" && grep -q "\"leveling\" = 0" "$2"' _ "$tamborix" "$sink_file"
daemon=$session_pipewire_pid
check "set --mode 2 --bypass off: at once in the running sink, no restart" bash -c '
  "$1" desktop set --mode 2 --bypass off && out=$("$1" desktop status) && echo "$out" &&
    echo "$out" | grep -q "^    running: mode 2, leveling on" && kill -0 "$2"' _ "$tamborix" "$daemon"
check "set with a drop-in edited by hand: changed live, the file left as it is, exit 1" bash -c '
  echo "# my note" >>"$2" && cp "$2" "$3"
  out=$("$1" desktop set --mode 0); rc=$?; echo "$out"; echo "exit $rc"
  [ "$rc" -eq 1 ] && cmp "$2" "$3" && echo "$out" | grep -q "^Kept $2: changed since enable wrote it" &&
    "$1" desktop status | grep -q "^    running: mode 0, leveling on"' _ "$tamborix" "$sink_file" "$work/edited.conf"
rm -f "$sink_file"  # the user's edit, gone again
check "status --watch: says why the gains cannot be shown (the meters are not published), exit 1" bash -c '
  out=$(timeout 10 "$1" desktop status --watch); rc=$?; echo "$out"; echo "exit $rc"
  [ "$rc" -eq 1 ] && echo "$out" | grep -q "^Gains: not available. PipeWire.s filter-chain"' _ "$tamborix"

# No systemd user manager in this session (its runtime folder is private):
# --restart cannot restart, and says so with exit 1, the files written.
check "enable --restart without a user manager: exit 1, said so, the files written" bash -c '
  out=$("$1" desktop enable --layout 7.1 --restart 2>&1); rc=$?; echo "$out"; echo "exit $rc"
  [ "$rc" -eq 1 ] && echo "$out" | grep -q "PipeWire was not restarted: systemctl" &&
    grep -q "urn:tamborix:leveler#surround71" "$2"' _ "$tamborix" "$sink_file"

# --- disable --------------------------------------------------------------------
disabled() {
  "$tamborix" desktop disable &&
    ! ls "$dropins" | grep tamborix && ! test -e "$record" && ! test -e "$HOME/.lv2/tamborix.lv2" &&
    ! test -e "$HOME/.lv2" && ! test -e "$XDG_STATE_HOME/tamborix"
}
check "disable: no drop-in, no record, no link and no folder of enable's left" disabled
session_restart || { fail "PipeWire restarted"; finish; }
sleep 1
check "disable, PipeWire restarted: no leveler node" bash -c '
  pw-cli info 0 >/dev/null && ! pw-cli ls Node | grep "node.name = \"tamborix_\(leveler\|microphone\)"'
finish
