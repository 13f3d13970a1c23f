#!/usr/bin/env bash
# `pip install .` as a user without CMake knowledge runs it: a fresh virtual
# environment of Debian's python3 with its site packages (NumPy, pybind11's
# wheel), pip with --no-build-isolation and --no-index (nothing fetched),
# the project's own CMake run by the build backend of pyproject.toml; then
# the installed package levels and measures from the environment.
#
# Budget: about a minute on 2 cores (the build of the module and the tool's
# library it links); measured 17 s on 8. Hard limit 900 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
python=/usr/bin/python3
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
"$python" -m venv --system-site-packages "$venv"
log=$venv/pip.log
if ! timeout 900 "$venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir . >"$log" 2>&1; then
  cat "$log" >&2
  echo "pip-install: pip install . failed" >&2
  exit 1
fi
sound=$venv/tone.wav
(cd "$venv" && "$venv/bin/python" - "$sound" <<'PY'
import sys
import numpy as np
import soundfile
import tamborix

assert tamborix.__file__.startswith(sys.prefix), tamborix.__file__
rate = 48000
t = np.arange(10 * rate) / rate
x = np.repeat((10 ** (-23 / 20) * np.sin(2 * np.pi * 1000 * t))[:, None], 2, axis=1).astype(np.float32)
assert tamborix.level(x, rate).shape == x.shape
measured = tamborix.measure(x, rate)
# EBU Tech 3341 case 1: a stereo 1 kHz sine at -23 dBFS reads -23.0 LUFS.
assert abs(measured["integrated_lufs"] + 23) < 0.1, measured
soundfile.write(sys.argv[1], x, rate, subtype="FLOAT")
assert abs(tamborix.measure_file(sys.argv[1])["integrated_lufs"] + 23) < 0.1
PY
)
echo "pip-install: pip install . built and installed a working tamborix package in a fresh venv"
