#!/usr/bin/env bash
# The in-process tests built with sanitizers; any report fails the run.
#  * AddressSanitizer + UndefinedBehaviorSanitizer (build-asan): the
#    engine's, the tech's and the reliability tests (the soak on a shorter
#    stream, TAMBORIX_SOAK_SECONDS below).
#  * AddressSanitizer and UBSan also run the loudness meter's tests.
#  * ThreadSanitizer (build-tsan): the tech's tests (label "tech"), the
#    reliability tests that run several threads (label
#    "reliability-threads") and the meter on its own thread (label
#    "meter-threads").
# Plugins, tools and benchmarks are left out of both builds: their tests run
# the libraries inside outside hosts, and an instrumented library aborts in
# an uninstrumented host.
#
# Budget: about 5 minutes on a fresh 2-core machine; measured about 50 s
# from scratch on 15 cores (both builds in parallel, then the two test runs).
# Every step is bounded by a timeout. Needs the packages of
# scripts/packages.d/base.txt (g++ brings the sanitizer runtimes) and
# ninja-build (scripts/packages.d/reliability.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

asan_build=${TAMBORIX_ASAN_BUILD:-build-asan}
tsan_build=${TAMBORIX_TSAN_BUILD:-build-tsan}
jobs=$(nproc)
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBORIX_WITH_TOOLS=OFF -DTAMBORIX_WITH_PLUGINS=OFF
        -DTAMBORIX_WITH_BENCH=OFF -DTAMBORIX_WITH_FUZZ=OFF)
tech_targets=(tech_fifo_test tech_object_test tech_stream_test tech_in_place_test tech_threads_test
              tech_allocation_test tech_host_test DLL_Tamborix_i386)
asan_targets=(engine_tests "${tech_targets[@]}" reliability_allocation_test
              reliability_soak_test reliability_threads_test tamborix_meter_test
              tamborix_loudness_meter_test)
tsan_targets=("${tech_targets[@]}" reliability_threads_test tamborix_loudness_meter_test)

# Ninja builds the listed targets in parallel (make would build one after
# the other). A tree made earlier by another generator is made afresh.
configure() {
  local build=$1
  shift
  if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
    rm -rf "$build"
  fi
  timeout 120 cmake -S . -B "$build" -G Ninja "${common[@]}" "$@" >/dev/null
}
configure "$asan_build" -DTAMBORIX_SANITIZE=address,undefined,float-cast-overflow
configure "$tsan_build" -DTAMBORIX_SANITIZE=thread
# Both trees at once.
timeout 900 cmake --build "$asan_build" --target "${asan_targets[@]}" -j"$jobs" >/dev/null &
asan_pid=$!
timeout 900 cmake --build "$tsan_build" --target "${tsan_targets[@]}" -j"$jobs" >/dev/null &
tsan_pid=$!
wait $asan_pid
wait $tsan_pid

# AddressSanitizer and UndefinedBehaviorSanitizer: every test that was built
# (the others are listed by CTest as *_NOT_BUILT).
export ASAN_OPTIONS="halt_on_error=1 abort_on_error=1 detect_leaks=1 detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
(cd "$asan_build" && TAMBORIX_SOAK_SECONDS=900 timeout 900 \
  ctest -E '_NOT_BUILT$' --output-on-failure -j"$jobs")
echo "sanitizers: engine, tech and reliability tests passed under AddressSanitizer and UndefinedBehaviorSanitizer"

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# Some kernels place mappings where this TSan runtime does not expect them;
# without address randomisation it always finds its layout.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
(cd "$tsan_build" && timeout 600 "${run[@]}" ctest -L '^(tech|reliability-threads|meter-threads)$' --output-on-failure -j"$jobs")
echo "sanitizers: tech tests, the reliability tests of several threads and the meter's threads passed under ThreadSanitizer"
