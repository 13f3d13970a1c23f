# The benchmarks' scratch folder, sourced with the benchmark's name:
#
#   source "$root/bench/work_dir.sh" NAME
#
# $work is $WORK if it is set (made if need be, and kept); otherwise a new
# folder tamborix-NAME.XXXXXX in /dev/shm (or $TMPDIR where /dev/shm cannot
# be written), removed on exit.
if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  base=/dev/shm
  [ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
  work=$(mktemp -d "$base/tamborix-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
