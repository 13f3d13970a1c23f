#!/usr/bin/env bash
# Sets up everything the tests need, builds, and runs all the tests: the unit
# and stream tests under CTest, then each further check in scripts/ci.d (in
# name order; each prints its own result and exits non-zero on failure).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
(cd build && ctest --output-on-failure -j"$(nproc)")
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  echo "=== $(basename "$step")"
  bash "$step"
done
