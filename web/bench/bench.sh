#!/usr/bin/env bash
# The WebAssembly package's speed against the native tech (bench.js): builds
# the package (web/build.sh), the native script program in build/ (or
# $TAMBORIX_BUILD), in an SSE2-only build (build-sse2/: the engine without
# its AVX2 and AVX-512 kernels) and in a plain one (build-plain/:
# TAMBORIX_NO_SIMD), then runs them all in one run, pinned to one core.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
native=$(cd "${TAMBORIX_BUILD:-build}" && pwd)
bash web/build.sh >/dev/null
cmake --build "$native" --target tamborix_tech_script >/dev/null
# build-sse2 and build-plain: the script program alone, no AVX2 kernels.
for kind in sse2 plain; do
  flags=()
  [ $kind = plain ] && flags=(-DCMAKE_CXX_FLAGS=-DTAMBORIX_NO_SIMD)
  cmake -S . -B "$root/build-$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DTAMBORIX_AVX2_KERNELS=OFF -DTAMBORIX_WITH_PLUGINS=OFF -DTAMBORIX_WITH_BENCH=OFF \
    -DTAMBORIX_WITH_FUZZ=OFF -DTAMBORIX_WITH_PYTHON=OFF "${flags[@]}" >/dev/null
  cmake --build "$root/build-$kind" --target tamborix_tech_script >/dev/null
done
taskset -c "${TAMBORIX_BENCH_CORE:-2}" node web/bench/bench.js "$native" "$root/build-sse2" "$root/build-plain"
