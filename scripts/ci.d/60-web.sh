#!/usr/bin/env bash
# The WebAssembly package (web/): built from the sources with
# web/build.sh, then its tests under Node's test runner: the WebAssembly
# tech against the native tech (the build's tamborix_tech_script), the
# report against the native meter (tamborix_meter_readings),
# levelBuffer against the file tool, headless Chromium (Debian's, through
# its DevTools protocol) rendering through TamborixLevelerNode, and the
# package packed and installed offline; the page of web/app/ in Chromium.
#
# Budget: about a minute on 2 cores (the wasm32 build most of it); hard
# limit 300 s for the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
export TAMBORIX_BUILD=$(cd "${TAMBORIX_BUILD:-build}" && pwd)
for program in "$TAMBORIX_BUILD"/tools/tamborix "$TAMBORIX_BUILD"/tests/web/tamborix_{tech_script,meter_readings}; do
  if [ ! -x "$program" ]; then
    echo "web: $program was not built" >&2
    exit 1
  fi
done
bash web/build.sh
(cd web && timeout 300 node --test --test-concurrency=2 test/*.test.js)
echo "web: the package's tests passed"
