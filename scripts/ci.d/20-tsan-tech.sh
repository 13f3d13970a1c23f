#!/usr/bin/env bash
# The tech module's tests built with ThreadSanitizer: the FIFO's writer and
# reader threads, and SetParameter on a second thread while Process runs,
# must run without a single report (any report fails the run).
#
# Budget: about 3 minutes on a fresh 2-core machine; measured 33 s
# from scratch on 15 cores. Every step is bounded by a timeout. Needs only
# the packages of scripts/packages.d/base.txt (g++ brings the TSan runtime).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

build=${TAMBORIX_TSAN_BUILD:-build-tsan}
targets=(tech_fifo_test tech_object_test tech_stream_test tech_threads_test
         tech_allocation_test tech_host_test DLL_Tamborix_i386)

timeout 120 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMBORIX_SANITIZE=thread -DTAMBORIX_WITH_TOOLS=OFF -DTAMBORIX_WITH_PLUGINS=OFF \
  -DTAMBORIX_WITH_BENCH=OFF -DTAMBORIX_WITH_FUZZ=OFF >/dev/null
timeout 600 cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >/dev/null

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# Some kernels place mappings where this TSan runtime does not expect them;
# without address randomisation it always finds its layout.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
(cd "$build" && timeout 600 "${run[@]}" ctest -L tech --output-on-failure -j"$(nproc)")
echo "tsan-tech: all tech tests passed under ThreadSanitizer"
