#!/usr/bin/env bash
# Builds the npm package into web/dist/ from a clean clone: the engine and
# the tech compiled for wasm32 through the project's CMake
# (cmake/toolchain-wasm32.cmake), beside the package's JavaScript and
# types. Installs the compilers and libraries it misses
# (scripts/packages.d/web.txt) as root, or prints the apt-get line; Node
# and npm only when there is no node at all.
#
#   bash web/build.sh            then: cd web && npm pack
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$web")
build=${TAMBORIX_WASM_BUILD:-$root/build-wasm}
dist=$web/dist

wanted=$(sed 's/#.*//' "$root/scripts/packages.d/web.txt" | tr -s ' \t' '\n' | sed '/^$/d')
command -v node >/dev/null || wanted="$wanted nodejs npm"
missing=()
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "web/build.sh: missing packages; run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# configure_and_build DIR [CMAKE OPTION...]: the module in DIR.
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-wasm32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >"$log" 2>&1 &&
    cmake --build "$dir" --target tamborix_wasm -j"$(nproc)" >>"$log" 2>&1
}
if ! configure_and_build "$build"; then
  cat "$log" >&2
  exit 1
fi

rm -rf "$dist"
mkdir -p "$dist"
cp "$build/web/tamborix.wasm" "$web"/lib/*.js "$web"/lib/*.d.ts "$dist/"

# The SIMD128 module beside it, which the package loads where the engine
# runs WebAssembly SIMD. It is built from the engine's SSE2 forms through
# web/simd128/emmintrin.h; an SSE2 intrinsic that header does not have yet
# leaves the package with the plain module alone, and says so.
if configure_and_build "$build-simd128" -DTAMBORIX_WASM_SIMD128=ON; then
  cp "$build-simd128/web/tamborix.wasm" "$dist/tamborix-simd.wasm"
else
  grep -m 5 'error' "$log" >&2 || true
  echo "web/build.sh: WARNING: the SIMD128 module did not build (see above); the package has the plain module only" >&2
fi
echo "web/build.sh: the package is in $dist (npm pack in web/ makes its tarball)"
