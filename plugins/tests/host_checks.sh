# The checks of the host test scripts (plugins/tests/*.sh, the OBS test in
# plugins/obs/tests/ and the desktop tests in tests/tools/), sourced with the suite's name after $work is set:
#
#   source "$root/plugins/tests/host_checks.sh" NAME
#
# Each check prints one line, PASS or FAIL and its name; a failed check
# shows the end of its output (the last $failed_lines lines, 25 unless the
# script says), a passing one what the script's function $on_pass (if it
# names one) prints of it. `finish` closes with "NAME: N passed, M failed"
# and exits non-zero if any check failed.
suite=$1
passed=0
failed=0
failed_lines=${failed_lines:-25}
on_pass=${on_pass:-}
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; }
# The end of a failed check's output, indented.
show_log() { sed 's/^/    /' "$work/log" | tail -n "$failed_lines"; }
check() {  # check NAME COMMAND...: runs the command, its output kept in the log
  local name=$1
  shift
  if "$@" >"$work/log" 2>&1; then
    pass "$name"
    if [ -n "$on_pass" ]; then "$on_pass" "$work/log"; fi
  else
    fail "$name"
    show_log
  fi
}
check_match() {  # check_match NAME COMMAND...: as check, with the comparison's summary
  local name=$1
  shift
  if "$@" >"$work/log" 2>&1; then pass "$name: $(tail -n 1 "$work/log")"; else fail "$name"; show_log; fi
}
finish() {
  echo "$suite: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
logs() { for f in "$@"; do echo "--- $f"; tail -n 15 "$work/$f"; done; }
