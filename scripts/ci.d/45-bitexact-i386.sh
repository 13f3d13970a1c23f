#!/usr/bin/env bash
# The engine's fast paths on the 32-bit Windows target: the bit-identity tests
# (tests/oracle) built by mingw-w64 for i686 with SSE2 arithmetic, once with
# the SSE2 paths and once with the plain scalar paths, run under wine.
#
# Budget: about 3 minutes on a fresh machine (measured about 2: a minute of
# cross build, 30 s for each run under wine); every step has a timeout. Needs
# the packages of scripts/packages.d/windows.txt and base.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${TAMBORIX_BITEXACT_I386_BUILD:-build-bitexact-i386}

timeout 120 cmake -S tests/oracle/i386 -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/tests/oracle/i386/toolchain-i686-w64-mingw32-posix.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
timeout 400 cmake --build "$build" -j"$(nproc)" >/dev/null
export WINEDEBUG=-all
for variant in simd scalar; do
  log=$build/oracle_bitexact_$variant.log
  if ! timeout 300 wine "$build/oracle_bitexact_$variant.exe" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "FAIL: i386 $variant paths differ from the oracle" >&2
    exit 1
  fi
  echo "i386 $variant: $(grep -E '^\[  PASSED  \]' "$log")"
done
