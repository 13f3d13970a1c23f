#!/usr/bin/env bash
# The tool's FFmpeg path under AddressSanitizer and UndefinedBehaviorSanitizer:
# the tool and its container tests built instrumented (build-asan-tools),
# then every container test run against the instrumented tool, the broken
# MP4 and Matroska files included; any report fails the run (the tool
# aborts, the test sees a signal).
#
# Budget: about 3 minutes on a fresh 2-core machine (measured 47 s to build
# and 16 s to test on 6 cores). Needs the packages of
# scripts/packages.d/tools.txt and ffmpeg (fidelity-tests.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

build=${TAMBORIX_ASAN_TOOLS_BUILD:-build-asan-tools}
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
timeout 120 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DTAMBORIX_WITH_TOOLS=ON -DTAMBORIX_WITH_PLUGINS=OFF -DTAMBORIX_WITH_BENCH=OFF \
  -DTAMBORIX_WITH_FUZZ=OFF -DTAMBORIX_WITH_PYTHON=OFF \
  -DTAMBORIX_SANITIZE=address,undefined,float-cast-overflow >/dev/null
timeout 900 cmake --build "$build" --target tamborix_container_test -j"$(nproc)" >/dev/null

# fontconfig, under cairo's text in the demo's plots (a test makes its
# program with `tamborix demo`), keeps its caches to the end: not the tool's.
suppressions=$(mktemp)
trap 'rm -f "$suppressions"' EXIT
echo "leak:libfontconfig.so" > "$suppressions"
export LSAN_OPTIONS="suppressions=$suppressions"
export ASAN_OPTIONS="halt_on_error=1 abort_on_error=1 detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
timeout 600 "$build/tests/tools/tamborix_container_test" --gtest_brief=1
echo "container sanitizers: the FFmpeg path's tests passed under AddressSanitizer and UndefinedBehaviorSanitizer"
