#!/usr/bin/env bash
# Installs the Debian packages that the project's builds and tests need and
# are missing (every list in scripts/packages.d), then configures and builds
# the project in build/. As root it runs apt-get itself; otherwise it prints
# the apt-get line to run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(scripts/packages.d/*.txt)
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

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
