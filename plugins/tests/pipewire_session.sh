# A private PipeWire session for the tests, sourced by them: a runtime,
# configuration, state and home folder of its own in $work, a session bus,
# pipewire (default configuration plus the drop-ins in
# $work/config/pipewire/pipewire.conf.d, scheduled by its dummy driver) and
# wireplumber. Nothing of the machine's own sessions is used or touched;
# every process started here is ended by its PID (session_cleanup, run on
# exit).
#
# Needs: $work (an empty temporary folder). Provides: session_start,
# session_restart (pipewire and wireplumber again, e.g. after a drop-in
# changed), session_cleanup, wait_for, node_id, null_node_conf.

pids=()  # every process started here, in start order

session_stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

session_cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do session_stop_pid "${pids[$i]}"; done
  rm -rf "$work"
}

mkdir -p "$work/run" "$work/config/pipewire/pipewire.conf.d" "$work/state" "$work/home"
chmod 700 "$work/run"
unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME DISPLAY WAYLAND_DISPLAY
export HOME=$work/home XDG_RUNTIME_DIR=$work/run PIPEWIRE_RUNTIME_DIR=$work/run
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

node_id() {  # the id of the node with this node.name
  pw-cli ls Node | awk -v name="node.name = \"$1\"" '
    $1 == "id" { sub(",", "", $2); id = $2 }
    index($0, name) { print id; exit }'
}

# null_node_conf NAME DESCRIPTION MEDIA_CLASS "POSITIONS": a drop-in's
# context.objects entry for a null device scheduled by pipewire's dummy
# driver, as a sound card is by its own clock. Audio/Sink: an output with a
# monitor; Audio/Source/Virtual: an input whose capture ports give what is
# played into it.
null_node_conf() {
  cat <<EOF
context.objects = [
    {   factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "$1"
            node.description = "$2"
            media.class      = $3
            audio.position   = [ $4 ]
            priority.session = 2000
            node.group       = "pipewire.dummy"
        }
    }
]
EOF
}

session_pipewire_pid=""
session_wireplumber_pid=""
session_start_daemons() {
  pipewire >>"$work/pipewire.log" 2>&1 &
  session_pipewire_pid=$!
  pids+=("$session_pipewire_pid")
  wait_for 10 pw-cli info 0 || return 1
  wireplumber >>"$work/wireplumber.log" 2>&1 &
  session_wireplumber_pid=$!
  pids+=("$session_wireplumber_pid")
}

session_start() {
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$work/dbus.log" 2>&1 &
  pids+=($!)
  wait_for 5 test -S "$work/bus" || return 1
  session_start_daemons
}

session_restart() {
  session_stop_pid "$session_wireplumber_pid"
  session_stop_pid "$session_pipewire_pid"
  session_start_daemons
}
