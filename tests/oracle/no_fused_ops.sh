#!/usr/bin/env bash
# Fails if the machine code of the given objects or libraries holds a fused
# multiply-add (x86 vfmadd, vfmsub, vfnmadd, vfnmsub, and FMA4's forms): the
# engine's kernels must round every product and every sum, as the scalar
# code does. Exit 77 (skipped) where objdump is missing.
set -euo pipefail
command -v objdump >/dev/null || { echo "objdump is missing" >&2; exit 77; }
found=0
for file in "$@"; do
  count=$(objdump -d "$file" | grep -cE '\bv?f(n)?m(add|sub)[a-z0-9]*\b' || true)
  echo "$file: $count fused multiply-add instructions"
  [ "$count" -eq 0 ] || found=1
done
exit "$found"
