#!/usr/bin/env bash
# The main job in one command: installs what the tool needs (as root; else
# prints the apt-get line), builds the tool alone in build/, and runs the demo:
# a built-in 60 s program leveled into demo/ (input, leveled output, loudness
# plot as SVG and PNG) with its loudness report printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh --tool
build/tools/tamborix demo "$@"
