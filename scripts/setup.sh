#!/usr/bin/env bash
# Installs the Debian packages a build needs and are missing, then
# configures and builds the project in build/. As root it runs apt-get
# itself; otherwise it prints the apt-get line to run.
#
#   setup.sh          everything: every list in scripts/packages.d, and the
#                     whole project with its tests, plugins and benchmarks
#   setup.sh --tool   the tamborix tool alone: the lists of scripts/tool-packages
#                     and the tool's target
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=all
if [ "${1:-}" = --tool ]; then mode=tool; fi
if [ $mode = tool ]; then
  lists=()
  while read -r name; do lists+=("scripts/packages.d/$name"); done < <(sed 's/#.*//; /^[[:space:]]*$/d' scripts/tool-packages)
else
  lists=(scripts/packages.d/*.txt)
fi
wanted=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
      dpkg --add-architecture i386
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages; run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# The tool alone: the project configured as it is (parts whose packages are
# missing leave themselves out) and only the tool built, so that a later
# build by hand in the same folder builds whatever is installed by then.
# Everything: every part named ON, and the tests required.
if [ $mode = tool ]; then
  parts=()
  targets=(--target tamborix)
else
  parts=(-DBUILD_TESTING=ON -DTAMBORIX_REQUIRE_TESTS=ON -DTAMBORIX_WITH_TOOLS=ON
         -DTAMBORIX_WITH_PLUGINS=ON -DTAMBORIX_WITH_BENCH=ON -DTAMBORIX_WITH_FUZZ=ON
         -DTAMBORIX_WITH_PYTHON=ON)
  targets=()
fi
log=$(mktemp)
if ! cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${parts[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
cmake --build build -j"$(nproc)" "${targets[@]}"
