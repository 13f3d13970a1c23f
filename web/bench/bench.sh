#!/usr/bin/env bash
# The WebAssembly package's speed against the native tech (bench.js): builds
# the package (web/build.sh), the native script program in build/ (or
# $TAMBORIX_BUILD) and in an SSE2-only build (build-sse2/: the engine
# without its AVX2 and AVX-512 kernels), then runs them all in one run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
native=$(cd "${TAMBORIX_BUILD:-build}" && pwd)
sse2=$root/build-sse2
bash web/build.sh >/dev/null
cmake --build "$native" --target tamborix_tech_script >/dev/null
cmake -S . -B "$sse2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTAMBORIX_AVX2_KERNELS=OFF \
  -DTAMBORIX_WITH_PLUGINS=OFF -DTAMBORIX_WITH_BENCH=OFF -DTAMBORIX_WITH_FUZZ=OFF -DTAMBORIX_WITH_PYTHON=OFF >/dev/null
cmake --build "$sse2" --target tamborix_tech_script >/dev/null
taskset -c "${TAMBORIX_BENCH_CORE:-2}" node web/bench/bench.js "$native" "$sse2"
