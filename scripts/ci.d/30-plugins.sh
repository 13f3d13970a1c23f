#!/usr/bin/env bash
# The LV2 and LADSPA plugins in real hosts (lv2apply, lv2file, ffmpeg,
# applyplugin, sox), their metadata (sord_validate, lv2info), the install
# components with the hosts finding them (GStreamer included), the
# PipeWire filter-chain example end to end, and `tamborix desktop` with a
# real PipeWire for each layout and the microphone, and with --system in a
# private mount namespace. Uses the normal build/ tree:
# the plugins are not built in sanitizer builds, whose instrumented code the
# hosts cannot load.
#
# Budget: about 55 s (host tests 5 s, install 2 s, PipeWire 8 s, desktop
# 35 s and 3 s, mostly real-time playback); hard limits of 300 s, 120 s,
# 120 s, 180 s and 120 s.
set -euo pipefail
cd "$(dirname "$0")/../.."
status=0
timeout 300 bash plugins/tests/run_host_tests.sh build || status=1
timeout 120 bash plugins/tests/install_test.sh build || status=1
timeout 120 bash plugins/tests/pipewire_test.sh build || status=1
timeout 180 bash tests/tools/desktop_test.sh build || status=1
timeout 120 bash tests/tools/desktop_system_test.sh build || status=1
exit $status
